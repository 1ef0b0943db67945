"""One store shared by processes and threads at once, a process killed while
it writes, and the files and places a store refuses when it is turned on."""

import json
import os
import sqlite3
import stat
import threading

import pandas as pd
import pytest

import halvik as hv
import halvik.store as store

from store_support import run_python

# Each worker asks these spans of these stocks, in its own order, through the
# store and then from the service with the store off, and compares.
WORKER = """
    import json, sys
    import pandas as pd
    import halvik as hv, halvik.store as store
    k = int(sys.argv[2])
    asks = [(c, a, b) for c in ("005930", "000660", "000250")
            for a, b in (("20220103", "20220630"), ("20220401", "20221231"), ("20211115", "20220215"))]
    asks = asks[k:] + asks[:k]
    store.use(sys.argv[1])
    got = [hv.daily_stock(*q) for q in asks]
    store.use(None)
    same = [g.equals(hv.daily_stock(*q)) and g.dtypes.equals(hv.daily_stock(*q).dtypes) for g, q in zip(got, asks)]
    print(json.dumps(same))
"""


def test_processes_at_once_on_one_new_store(srv, tmp_path):
    import subprocess
    import sys
    import textwrap

    file = tmp_path / "shared.db"
    env = dict(os.environ, HALVIK_API_URL=srv.base_url)
    procs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(WORKER), str(file), str(k)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for k in range(4)]
    for p in procs:
        out, err = p.communicate(timeout=300)
        assert p.returncode == 0, err
        assert json.loads(out.splitlines()[-1]) == [True] * 9
    con = sqlite3.connect(file)
    assert con.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
    assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"


# Each opener waits for the word and then turns the store on, so that all of
# them find the file new (or half made) at the same moment.
OPENER = """
    import os, sys, time
    import halvik.store as store
    print("ready", flush=True)
    while not os.path.exists(sys.argv[2]):
        time.sleep(0.001)
    store.use(sys.argv[1])
    print(store.info()["file"])
"""


def test_processes_turning_on_one_new_store_at_the_same_moment(tmp_path):
    import subprocess
    import sys
    import textwrap

    for round in range(6):
        file, go = tmp_path / f"new{round}.db", tmp_path / f"go{round}"
        procs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(OPENER), str(file), str(go)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(8)]
        assert [p.stdout.readline() for p in procs] == ["ready\n"] * 8
        go.write_text("")
        for p in procs:
            out, err = p.communicate(timeout=120)
            assert (p.returncode, out.strip()) == (0, str(file)), err
        con = sqlite3.connect(file)
        assert con.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
        assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        assert con.execute("SELECT value FROM meta WHERE key='created_by'").fetchall() == [("halvik",)]
        con.close()


def test_threads_at_once(srv, store_file):
    asks = [(c, a, b) for c in ("005380", "000270")
            for a, b in (("20210104", "20210630"), ("20210315", "20211231"), ("20201201", "20210131"))]
    live = [hv.daily_stock(*q) for q in asks]
    store.use(store_file)
    failures = []

    def work(k):
        try:
            for i in range(len(asks)):
                j = (i + k) % len(asks)
                pd.testing.assert_frame_equal(hv.daily_stock(*asks[j]), live[j], check_exact=True)
        except BaseException as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


# The child stores one answer and is killed (SIGKILL) after the answer's rows
# are written, before the transaction ends; a small page cache makes the
# rows reach the write-ahead log first.
KILLED = """
    import os, signal, sys
    import halvik as hv, halvik.store as store, halvik.store._store as impl
    store.use(sys.argv[1])
    put = impl.Store._put
    def put_and_die(self, con, q, answer, now):
        con.execute("PRAGMA cache_size=2")
        put(self, con, q, answer, now)
        if len(answer.days) > 1000:
            os.kill(os.getpid(), signal.SIGKILL)
    impl.Store._put = put_and_die
    hv.daily_stock("005930", "20140101", "20221231")
"""


def test_a_process_killed_while_writing_leaves_the_store_as_it_was(srv, store_file):
    store.use(store_file)
    want = hv.daily_stock("005930", "20230101", "20230630")
    before = store.info()
    store.use(None)
    out = run_python(KILLED, srv, store_file)
    assert out.returncode == -9, out.stderr
    assert os.path.getsize(str(store_file) + "-wal") > 100_000  # it had written
    store.use(store_file, offline=True)
    # (the child stored its listings and the check of the series before)
    assert store.info()["series"] == before["series"]
    pd.testing.assert_frame_equal(hv.daily_stock("005930", "20230101", "20230630"), want, check_exact=True)
    con = sqlite3.connect(store_file)
    assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"


def other_database(path):
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE prices(day TEXT, close REAL)")
    con.commit()
    con.close()


def newer_store(path):
    store.use(path)
    store.use(None)
    con = sqlite3.connect(path)
    con.execute("PRAGMA user_version=2")
    con.close()


REFUSED = [
    ("a text file", lambda p: p.write_text("cust_id = me\n"), "halvik 저장소가 아님"),
    ("another program's database", other_database, "halvik 저장소가 아님"),
    ("a store of a newer format", newer_store, "더 새로운 형식 2의 저장소"),
    ("a place that cannot be written", lambda p: None, "파일을 만들 수 없음"),
]


@pytest.mark.parametrize("make, words", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_files_and_places_refused_when_turned_on(tmp_path, store_file, make, words):
    good = tmp_path / "good.db"
    store.use(good)
    if words == "파일을 만들 수 없음":
        (tmp_path / "plain").write_text("")
        path = tmp_path / "plain" / "market.db"  # under a file: no one can write there
    else:
        path = tmp_path / "refused.db"
        make(path)
        store.use(good)
    content = path.read_bytes() if path.exists() else None
    with pytest.raises(store.StoreError, match=words) as err:
        store.use(path)
    assert str(path) in str(err.value)
    assert store.info()["file"] == str(good)  # the store in use stays
    assert (path.read_bytes() if path.exists() else None) == content


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser writes into any folder")
def test_a_folder_without_write_permission_is_refused(tmp_path, store_file):
    folder = tmp_path / "ro"
    folder.mkdir()
    store.use(folder / "market.db")
    store.use(None)
    folder.chmod(0o500)
    try:
        with pytest.raises(store.StoreError, match="쓸 수 없음"):
            store.use(folder / "market.db")
    finally:
        folder.chmod(0o700)


def test_the_file_is_its_owner_s_alone(srv, store_file):
    old = os.umask(0o022)
    try:
        store.use(store_file)
    finally:
        os.umask(old)
    hv.daily_stock("005930", "20230101", "20230131")
    for f in (store_file, store_file.with_name(store_file.name + "-wal")):
        assert stat.S_IMODE(os.stat(f).st_mode) == 0o600, f
