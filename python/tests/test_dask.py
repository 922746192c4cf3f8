"""icv.dask on real clusters: a LocalCluster of worker processes talking TCP
over the loopback, and a scheduler and workers started as the separate
commands a user starts on several machines. Every output is compared with
icvconv -j 1's."""

import contextlib
import dataclasses
import logging
import os
import pathlib
import pickle
import shutil
import signal
import subprocess
import sys
import threading
import time

import dask
import dask.bag
import distributed
import pytest

import icv
import icv.dask
from conftest import CORPUS as SAMPLES, icvconv

# Small enough that every sample is cut into many ranges.
CHUNK = 4096


@contextlib.contextmanager
def local_cluster(workers, **config):
    """A client of worker processes over TCP on the loopback. A worker that
    fetches a result from one that died gives up after seconds, not Dask's
    30, so that a test that kills one stays short."""
    with dask.config.set({"distributed.comm.timeouts.connect": "5s", **config}), distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        protocol="tcp",
        dashboard_address=":0",  # any free port: several suites may run at once
        silence_logs=logging.CRITICAL,
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def client():
    with local_cluster(3) as c:
        yield c


def reference(path, from_, to):
    """icvconv -j 1's output for path, or its message."""
    status, out, err = icvconv("-j", "1", "-f", from_, "-t", to, str(path))
    return out if status == 0 else err


def assert_converted_as_icvconv(results, from_, to):
    for r in results:
        assert r.ok, r.error
        expected = reference(r.path, from_, to)
        assert isinstance(expected, bytes), expected
        assert pathlib.Path(r.output).read_bytes() == expected, r.path


def sample_line_end(data, at):
    """The offset just after the first newline at or after at."""
    return data.index(b"\n", at) + 1


def make_inputs(folder):
    """Inputs by conversion: the samples, and files whose cut points are hard
    to find (lines longer than a range, no final newline, 0A 00 at odd
    offsets in UCS-2)."""
    fortunes = (SAMPLES / "fortunes.big5p").read_bytes()
    long_lines = folder / "big5p" / "long-lines.big5p"
    long_lines.parent.mkdir()
    long_lines.write_bytes(
        b"short\n"
        + fortunes[:30000].replace(b"\n", b" ")
        + b"\r\n\n\n"
        + fortunes[: sample_line_end(fortunes, 5000) - 1]
    )
    (folder / "big5p" / "empty.big5p").write_bytes(b"")
    odd_units = folder / "ucs2le" / "odd-units.ucs2le"
    odd_units.parent.mkdir()
    # U+0A30 U+4E00 is 30 0A 00 4E: the bytes of a newline unit, but astride two units.
    odd_units.write_bytes((("\u0a30\u4e00" * 900 + "\n") * 6 + "\u0a30\u4e00" * 5000).encode("utf-16-le"))
    return [
        (
            "BIG5+",
            "UTF-8",
            [SAMPLES / "fortunes.big5p", SAMPLES / "big5plus-only.big5p", long_lines, folder / "big5p" / "empty.big5p"],
        ),
        ("BIG5", "UCS-2LE", [SAMPLES / "classic.big5", SAMPLES / "big5" / "fortunes.big5"]),
        ("UCS-2LE", "BIG5+", [SAMPLES / "fortunes.ucs2le", odd_units]),
        ("UTF-8", "BIG5-HKSCS", [SAMPLES / "big5hkscs" / "fortunes.utf8"]),
    ]


def brute_force_cut(data, pos, units):
    """The first offset at or after pos just past a newline (a 0A 00 unit at
    an even offset for UCS-2), or the end."""
    for at in range(pos, len(data)):
        if at == 0 or (data[at - 2 : at] == b"\n\0" and at % 2 == 0 if units else data[at - 1] == 0x0A):
            return at
    return len(data)


@pytest.mark.parametrize(
    "encoding, data",
    [
        ("BIG5", b"\n\nab\xa4\n\xa4\x40\n" + b"x" * 70000 + b"\nend"),  # a gap past one read
        ("BIG5+", b"no newline at all"),
        ("UCS-2LE", b"\n\0a\0\0\n\0b\n\0\n" + b"y\0" * 40000 + b"\n\0z"),  # 0A 00 at odd offsets; an odd end
    ],
)
def test_ranges_are_cut_where_icvconv_cuts(tmp_path, encoding, data):
    path = tmp_path / "cut"
    path.write_bytes(data)
    units = icv.cut_point(encoding) == "after_newline_unit"
    positions = sorted({*range(40), *range(max(0, len(data) - 40), len(data) + 2), *range(100, len(data), 997)})
    found = [icv._icv.next_cut(str(path), pos, encoding) for pos in positions]
    assert found == [brute_force_cut(data, pos, units) for pos in positions]


def test_ranges_convert_as_one_conversion_of_the_whole(client, tmp_path):
    for n, (from_, to, paths) in enumerate(make_inputs(tmp_path)):
        out = tmp_path / f"out{n}"
        out.mkdir()
        # Replaced files keep their mode, those written in ranges and those
        # converted whole alike (fortunes.big5p and empty.big5p).
        replaced = [paths[0], paths[-1]] if n == 0 else []
        for p in replaced:
            (out / p.name).write_bytes(b"old")
            (out / p.name).chmod(0o640)
        results = icv.dask.convert(paths, from_, to, out, client, chunk_bytes=CHUNK)
        assert [r.path for r in results] == [str(p) for p in paths]
        assert_converted_as_icvconv(results, from_, to)
        assert [(out / p.name).stat().st_mode & 0o777 for p in replaced] == [0o640] * len(replaced)
        # Nothing but the outputs: no temporary file is left.
        assert sorted(os.listdir(out)) == sorted(p.name for p in paths)


def test_pieces_shared_out_by_size_convert_as_icvconv(client, tmp_path):
    # By default a file larger than its share of the three workers' work is
    # cut into ranges, the first written as it converts and the others held
    # until their place is known, each written where it was converted; the
    # small files are converted whole, each thread's in one task, on the
    # worker it was planned for.
    big = tmp_path / "big.big5p"
    big.write_bytes((SAMPLES / "fortunes.big5p").read_bytes() * 200)
    paths = [big, SAMPLES / "fortunes.big5p", SAMPLES / "big5plus-only.big5p", SAMPLES / "big5" / "fortunes.big5"]
    out = tmp_path / "out"
    out.mkdir()
    with distributed.get_task_stream(client) as stream:
        results = icv.dask.convert(paths, "BIG5+", "UTF-8", out, client)
    assert_converted_as_icvconv(results, "BIG5+", "UTF-8")
    assert sorted(os.listdir(out)) == sorted(p.name for p in paths)
    ran_on = {t["key"]: t["worker"] for t in stream.data}
    writes = [k for k in ran_on if k.startswith("icv-write-")]
    assert writes and all(ran_on[k] == ran_on[k.replace("-write-", "-range-")] for k in writes), ran_on
    whole = [ran_on[k] for k in ran_on if k.startswith("icv-files-")]
    assert whole and len(set(whole)) == len(whole), ran_on


@pytest.mark.parametrize(
    "sizes, threads",
    [
        ([134] * 4 + [2] * 256, {"a": 1, "b": 1, "c": 1, "d": 1, "e": 1, "f": 1, "g": 1, "h": 1}),
        ([100, 60, 50, 40, 30, 20, 10, 5, 5], {"a": 2, "b": 1}),  # a worker of two threads has two shares
        ([7, 7, 7], {"a": 1, "b": 1, "c": 1, "d": 1, "e": 1}),  # fewer files than threads
        ([5, 3], {}),  # no worker yet: nothing to place them on
    ],
)
def test_the_work_is_shared_out_evenly_among_the_threads(sizes, threads):
    pieces = [(size, [i]) for i, size in enumerate(sizes)] + [(40, (99, 0)), (40, (99, 1))]  # two ranges
    placed = icv.dask._share_out(pieces, threads)
    # Every file and range once; each thread's whole files are one piece.
    files = sorted(i for _, what, _ in placed if isinstance(what, list) for i in what)
    assert files == list(range(len(sizes)))
    assert sorted(what for _, what, _ in placed if isinstance(what, tuple)) == [(99, 0), (99, 1)]
    if not threads:
        assert {worker for *_, worker in placed} == {None}
        return
    loads = {}
    for size, what, worker in placed:
        assert size == (sum(sizes[i] for i in what) if isinstance(what, list) else 40)
        loads.setdefault(worker, []).append(size)
    assert set(loads) <= set(threads)
    # Each worker's threads together hold its share, and no thread holds
    # more than the least loaded one plus the largest piece.
    per_thread = [sum(v) / threads[w] for w, v in loads.items()] + [0] * (len(threads) - len(loads))
    assert max(per_thread) - min(per_thread) <= max(sizes + [40]), loads
    whole = [worker for _, what, worker in placed if isinstance(what, list)]
    assert all(whole.count(w) <= threads[w] for w in loads), placed


def test_a_file_that_fails_is_reported_at_its_offset_and_the_others_convert(client, tmp_path):
    classic = (SAMPLES / "classic.big5").read_bytes()
    bad_at = sample_line_end(classic, 40000)  # many ranges in
    bad_ranged = tmp_path / "bad-ranged.big5"
    bad_ranged.write_bytes(classic[:bad_at] + b"\xff\x30" + classic[bad_at:])
    bad_whole = tmp_path / "bad-whole.big5"
    bad_whole.write_bytes(b"abc\n\xa4\x40\xff\x30zz\n")
    small = tmp_path / "small.big5"  # converted whole
    small.write_bytes(classic[: sample_line_end(classic, 8000)])
    out = tmp_path / "out"
    out.mkdir()
    (out / bad_ranged.name).write_bytes(b"the old output\n")
    inside = out / "inside.big5"  # its own output
    inside.write_bytes(b"abc\n")
    paths = [SAMPLES / "classic.big5", bad_ranged, tmp_path / "missing.big5", bad_whole, tmp_path, small, inside]

    results = icv.dask.convert(paths, "BIG5", "UTF-8", out, client, chunk_bytes=16384)

    by_name = {os.path.basename(r.path): r for r in results}
    assert_converted_as_icvconv([by_name["classic.big5"], by_name["small.big5"]], "BIG5", "UTF-8")
    for name, offset in (("bad-ranged.big5", bad_at), ("bad-whole.big5", 6)):
        r = by_name[name]
        assert not r.ok and r.offset == offset, r
        assert str(tmp_path / name) in r.error and f"byte offset {offset}" in r.error, r.error
        # icvconv reports the same place, and one conversion of the whole
        # file the same message.
        assert f"byte offset {offset} " in reference(tmp_path / name, "BIG5", "UTF-8")
        with pytest.raises(icv.ConversionError) as whole:
            icv.convert_file(tmp_path / name, tmp_path / "whole", "BIG5", "UTF-8")
        assert r.error == str(whole.value)
    assert "missing.big5" in by_name["missing.big5"].error and "No such file" in by_name["missing.big5"].error
    assert "not a regular file" in by_name[tmp_path.name].error
    assert "its output would replace it" in by_name[inside.name].error
    # A worker looks again at what the client saw as a file to convert.
    modes = {"errors": "strict", "unmappable": "replace"}
    assert "would replace it" in icv.dask._convert_whole(str(inside), str(inside), "BIG5", "UTF-8", modes, "t").error
    # The failed files left out_dir as it was.
    assert (out / bad_ranged.name).read_bytes() == b"the old output\n" and inside.read_bytes() == b"abc\n"
    assert sorted(os.listdir(out)) == ["bad-ranged.big5", "classic.big5", "inside.big5", "small.big5"]


def test_the_caller_s_mistakes_are_raised_before_anything_runs(client, tmp_path):
    same_name = [SAMPLES / "fortunes.ucs2le", SAMPLES / "big5" / "fortunes.ucs2le"]
    with pytest.raises(ValueError, match="fortunes.ucs2le would both be written"):
        icv.dask.convert(same_name, "UCS-2LE", "BIG5", tmp_path, client)
    with pytest.raises(ValueError, match="chunk_bytes"):
        icv.dask.convert([SAMPLES / "classic.big5"], "BIG5", "UTF-8", tmp_path, client, chunk_bytes=0)
    with pytest.raises(ValueError):
        icv.dask.convert([SAMPLES / "classic.big5"], "NO-SUCH-ENCODING", "UTF-8", tmp_path, client)
    assert os.listdir(tmp_path) == []


def convert_killing_a_worker(client, tmp_path, copies, chunk):
    """Converts with one worker killed while it converts a range and holds
    others' output not yet written; the inputs and the results."""
    big = tmp_path / "big.big5p"
    paths = [big, SAMPLES / "classic.big5", SAMPLES / "big5uao" / "fortunes.big5uao"]
    out = tmp_path / "out"
    # On a loaded machine the run may end between the look and the kill:
    # then it is run again, on more text, until the kill lands inside.
    for attempt in range(4):
        big.write_bytes((SAMPLES / "fortunes.big5p").read_bytes() * (copies << attempt))
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        pids = client.run(os.getpid)
        victim = sorted(pids)[0]
        done = []
        run = threading.Thread(
            target=lambda: done.append(icv.dask.convert(paths, "BIG5+", "UTF-8", out, client, chunk_bytes=chunk))
        )
        run.start()
        deadline = time.monotonic() + 30
        converting = lambda: any(k.startswith("icv-range-") for k in client.processing([victim])[victim])
        while run.is_alive() and not (converting() and client.has_what([victim])[victim]):
            assert time.monotonic() < deadline, "no worker held a range's output while it converted"
            time.sleep(0.002)
        if run.is_alive():
            os.kill(pids[victim], signal.SIGKILL)
        landed = run.is_alive()
        run.join(60)
        assert not run.is_alive()
        if landed:
            assert victim not in client.scheduler_info()["workers"]
            client.wait_for_workers(len(pids), timeout=60)  # the nanny starts another
            return paths, done[0]
        client.wait_for_workers(len(pids), timeout=60)
    pytest.fail("the run ended before a worker could be killed, four times")


def test_a_worker_killed_during_a_run_loses_and_doubles_nothing(client, tmp_path):
    # Many short ranges: some held, some written when the worker goes.
    paths, results = convert_killing_a_worker(client, tmp_path, 12, CHUNK)
    assert_converted_as_icvconv(results, "BIG5+", "UTF-8")
    assert sorted(os.listdir(tmp_path / "out")) == sorted(p.name for p in paths)


def test_a_task_lost_for_good_fails_its_files_alone_and_leaves_nothing(tmp_path):
    # The scheduler gives up on a task at once when its worker dies.
    with local_cluster(2, **{"distributed.scheduler.allowed-failures": 0}) as client:
        # Ranges long enough that the one under way is still when it goes.
        paths, results = convert_killing_a_worker(client, tmp_path, 400, 4 << 20)
    lost = [r for r in results if not r.ok]
    assert lost and all("was lost with its worker" in r.error and r.path in r.error for r in lost)
    assert_converted_as_icvconv([r for r in results if r.ok], "BIG5+", "UTF-8")
    # No temporary file of the lost ones is left (the client removes those
    # a killed worker left), and no part of an output: a lost task may have
    # renamed a whole one into place before its worker went.
    left = set(os.listdir(tmp_path / "out"))
    assert {os.path.basename(r.path) for r in results if r.ok} <= left <= {os.path.basename(r.path) for r in results}
    assert_converted_as_icvconv([dataclasses.replace(r, error=None) for r in lost if os.path.exists(r.output)], "BIG5+", "UTF-8")


def test_separate_scheduler_and_worker_processes(tmp_path):
    """As on several machines: the icv package reaches the workers through
    their environment, and its codecs through register()."""
    env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join([str(pathlib.Path(icv.__file__).parents[1]), os.environ.get("PYTHONPATH", "")]),
    )
    scheduler_file = tmp_path / "scheduler.json"
    dask_command = [sys.executable, "-m", "dask"]
    common = ["--scheduler-file", str(scheduler_file), "--no-dashboard", "--host", "127.0.0.1"]
    quiet = {"env": env, "stderr": subprocess.DEVNULL}
    procs = [subprocess.Popen([*dask_command, "scheduler", "--port", "0", *common], **quiet)]
    try:
        for _ in range(2):
            procs.append(subprocess.Popen([*dask_command, "worker", "--nthreads", "1", *common], **quiet))
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            assert time.monotonic() < deadline and procs[0].poll() is None, "the scheduler did not start"
            time.sleep(0.05)
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            sample = SAMPLES / "fortunes.big5p"
            with pytest.raises(LookupError):  # the workers have not imported icv yet
                client.compute(dask.bag.read_text(str(sample), encoding="big5plus")).result()
            icv.dask.register(client)
            text = dask.bag.read_text(str(sample), encoding="big5plus", blocksize=CHUNK)
            expected = reference(sample, "BIG5+", "UTF-8").decode("utf-8")
            assert "".join(client.compute(text).result()) == expected

            out = tmp_path / "out"
            out.mkdir()
            paths = [sample, SAMPLES / "classic.big5"]
            assert_converted_as_icvconv(
                icv.dask.convert(paths, "BIG5+", "UTF-8", out, client, chunk_bytes=CHUNK), "BIG5+", "UTF-8"
            )
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            p.wait(30)


def test_tasks_run_again_after_the_commit_leave_the_output_as_it_is(tmp_path):
    """What the scheduler does when the worker that held some of a file's
    results is lost after the rename: it runs those tasks and the commit
    again, which must neither write a new temporary file nor rename one.
    The first range, written as it converts, gives its size all the same."""
    src = tmp_path / "in.big5p"
    text = "一\n二\n三\n"
    src.write_bytes(text.encode("big5"))
    out = tmp_path / "out"
    out.mkdir()
    size = src.stat().st_size
    [(temp, seen, error)] = icv.dask._make_temps([str(src)], [str(out / src.name)], "test")
    assert error is None and seen == size and os.path.exists(temp)
    modes = {"errors": "strict", "unmappable": "replace"}

    def run_ranges():
        first = icv.dask._write_range(str(src), size, 0, 3, "BIG5", "UTF-8", modes, temp)
        held = [icv.dask._convert_range(str(src), size, a, b, "BIG5", "UTF-8", modes) for a, b in ((3, 6), (6, size))]
        lengths = [icv.dask._length(held[0])]
        written = [icv.dask._write_piece(str(src), p, temp, first, lengths[:k]) for k, p in enumerate(held)]
        return [first, *written]

    written = run_ranges()
    assert [w.length for w in written] == [4, 4, 4] and not any(w.error for w in written)
    # The first range run again before the commit writes its bytes again,
    # and only those.
    assert icv.dask._write_range(str(src), size, 0, 3, "BIG5", "UTF-8", modes, temp).length == 4
    assert icv.dask._commit(str(src), str(out / src.name), temp, written).ok
    assert icv.dask._commit(str(src), str(out / src.name), temp, run_ranges()).ok
    assert os.listdir(out) == [src.name] and (out / src.name).read_text() == text


def test_a_whole_file_run_again_after_a_kill_takes_over_what_the_killed_run_left(tmp_path):
    src = SAMPLES / "classic.big5"
    out = tmp_path / "out"
    out.mkdir()
    output = out / src.name
    modes = {"errors": "strict", "unmappable": "replace"}
    # What a run killed while it converted left: its temporary file, in part.
    stale = out / f".{src.name}.icvconv-run-7"
    stale.write_bytes(b"part of the killed run's output\n" * 5000)
    r = icv.dask._convert_whole(str(src), str(output), "BIG5", "UTF-8", modes, "run-7")
    assert r.ok and output.read_bytes() == reference(src, "BIG5", "UTF-8") and os.listdir(out) == [src.name]
    # Of a task lost for good, the client has it removed.
    stale.write_bytes(b"part")
    assert icv._icv.remove_temp(str(output), "run-7") and os.listdir(out) == [src.name]
    assert not icv._icv.remove_temp(str(output), "run-7")
    # A link planted at the name is not followed.
    (out / f".{src.name}.icvconv-run-8").symlink_to(tmp_path / "elsewhere")
    r = icv.dask._convert_whole(str(src), str(output), "BIG5", "UTF-8", modes, "run-8")
    assert not r.ok and not (tmp_path / "elsewhere").exists(), r


@pytest.mark.parametrize("held", [True, False])
def test_a_range_of_a_file_changed_since_the_plan_is_not_converted(tmp_path, held):
    # Held, or written at the start of the output as it converts.
    src = tmp_path / "in.big5"
    src.write_bytes("一\n二\n".encode("big5"))
    temp = tmp_path / "temp"
    temp.write_bytes(b"")
    modes = {"errors": "strict", "unmappable": "replace"}

    def convert(path, size):
        if held:
            return icv.dask._convert_range(str(path), size, 0, 3, "BIG5", "UTF-8", modes)
        return icv.dask._write_range(str(path), size, 0, 3, "BIG5", "UTF-8", modes, str(temp))

    size = src.stat().st_size
    piece = convert(src, size - 1)
    assert not piece.length and f"{src} changed while it was converted" in piece.error, piece
    piece = convert(tmp_path / "gone", size)
    assert not piece.length and str(tmp_path / "gone") in piece.error and "No such file" in piece.error, piece
    piece = convert(src, size)
    assert piece.error is None and piece.length == 4, piece
    assert (bytes(piece.data) if held else temp.read_bytes()) == "一\n".encode()


def test_a_range_s_output_outlives_the_ranges_after_it_and_travels_as_bytes():
    # The blocks of ranges let go are reused for the next ranges: one still
    # held must keep its bytes.
    src = SAMPLES / "fortunes.big5p"
    size = src.stat().st_size
    bounds = [size * k // 6 for k in range(7)]

    def convert(k):
        return icv._icv.convert_range(str(src), size, bounds[k], bounds[k + 1], "BIG5+", "UTF-8", "strict", "replace")

    held = {k: convert(k) for k in (0, 2, 4)}
    let_go = {k: [bytes(convert(k)) for _ in range(2)][-1] for k in (1, 3, 5)}
    assert b"".join(bytes(held[k]) if k in held else let_go[k] for k in range(6)) == reference(src, "BIG5+", "UTF-8")
    assert [pickle.loads(pickle.dumps(p)) for p in held.values()] == [bytes(p) for p in held.values()]
    assert [len(p) for p in held.values()] == [len(bytes(p)) for p in held.values()]


def test_a_held_range_weighs_its_output_so_its_write_runs_beside_it():
    # The scheduler places a task where the bytes of its inputs are; a held
    # range that weighed a few bytes had its write fetch it from another worker.
    src = SAMPLES / "fortunes.big5p"
    modes = {"errors": "strict", "unmappable": "replace"}
    piece = icv.dask._convert_range(str(src), src.stat().st_size, 0, 1 << 20, "BIG5+", "UTF-8", modes)
    assert len(piece.data) > 100000 and dask.sizeof.sizeof(piece) >= len(piece.data)
