"""Run every benchmark of this folder in turn (make bench)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["core_bench.py", "query_bench.py", "daily_query_bench.py", "strategy_run_bench.py",
           "solobook_bench.py", "update_call_bench.py", "peers_bench.py", "portfolio_bench.py", "portfolio_day_bench.py",
           "ta_bench.py",
           "pandas_major_bench.py", "main_job_bench.py"]

if __name__ == "__main__":
    failed = 0
    for name in SCRIPTS:
        print(f"\n##### {name}", flush=True)
        failed |= subprocess.call([sys.executable, os.path.join(HERE, name)]) != 0
    sys.exit(failed)
