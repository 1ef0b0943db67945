import os
import sys

# The local stand-in of the ORBIT service lives beside the package, not in it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin"))

pytest_plugins = ["orbit_standin.pytest_plugin"]

# Every query goes to the stand-in: a local store turned on in the shell that
# runs the suite would answer some of them instead.
for _name in ("HALVIK_STORE", "HALVIK_STORE_OFFLINE"):
    os.environ.pop(_name, None)
