"""Archives converted on a Dask cluster.

    import distributed, icv.dask
    client = distributed.Client("tcp://scheduler:8786")
    for r in icv.dask.convert(paths, "big5plus", "utf-8", "/shared/out", client):
        if not r.ok:
            print(r.error)

Each input becomes one output of the same file name under out_dir, written
whole or not at all. The work is shared out among the workers' threads by
size: a file larger than about a thread's share of the whole is converted
in byte ranges on several workers at once, cut only where the input
encoding proves a cut harmless (found by the code that finds icvconv -j's
cuts), so that the output is byte for byte that of one conversion of the
whole file, and so are its errors; the others are converted whole, each
thread's in one task, the threads' shares as even as the sizes allow. The
inputs and out_dir must be reachable under the same names on every worker
(a shared file system); the client itself opens no file, and needs to see
none (where it sees the files, their sizes come from it, one round trip
less).

register(client) makes every worker of the cluster, and every worker that
joins later, import icv, so that its codecs work inside any task:
dask.bag.read_text(paths, encoding="big5plus").
"""

import dataclasses
import heapq
import os
import stat
import sys
import uuid

import dask
import distributed
from distributed.diagnostics.plugin import WorkerPlugin

import icv
from icv import _icv

# No file this size or smaller is cut, and no range is smaller: a range
# costs more in scheduling than it gives in balance.
_MIN_PIECE = 4 << 20
# A range after a file's first is held in its worker's memory, converted,
# until the sizes of the ranges before it are known.
_MAX_RANGE = 32 << 20

# Paths one task looks up before the pieces are planned.
_SURVEY_BATCH = 256


@dataclasses.dataclass(frozen=True)
class FileResult:
    """What became of one input: ok, or what went wrong, where and what to do."""

    path: str
    output: str
    error: str | None = None
    offset: int | None = None  # of a conversion error, in bytes from the input's start

    @property
    def ok(self):
        return self.error is None


class _ImportIcv(WorkerPlugin):
    """Unpickling this plugin on a worker imports icv.dask and so icv, whose
    import registers the codecs; the scheduler hands it to every worker that
    joins later too."""

    name = "icv"
    idempotent = True  # registering again leaves it be

    def setup(self, worker):
        # A worker whose icv finds no modules would fail each task later.
        if not icv.encodings():
            raise RuntimeError(
                f"icv on worker {worker.address} finds no conversion modules; "
                "install the icv package with its modules on every worker"
            )


def register(client):
    """Makes every worker of client's cluster import icv, now and when it joins."""
    plugin = _ImportIcv()
    if hasattr(client, "register_plugin"):  # from 2023.9 on; the older name warns there
        client.register_plugin(plugin)
    else:
        client.register_worker_plugin(plugin)


# The schedulers (by id) convert() has registered the plugin with: each
# keeps it and hands it to every worker that joins.
_registered = set()


def _register_once(client, scheduler):
    if scheduler not in _registered:
        register(client)
        _registered.add(scheduler)


def convert(paths, from_, to, out_dir, client=None, *, errors="strict", unmappable="replace", chunk_bytes=None):
    """Converts each file of paths from from_ to to into out_dir/NAME, NAME its
    file name, on client's cluster (by default the current client).

    Returns a FileResult per path, in their order. A file that fails (its
    error, with its byte offset, in the result) leaves out_dir as it was,
    and the others are converted all the same. errors and unmappable are
    icv.convert's. chunk_bytes, when given, is the size of every piece of
    the work (a range, or files converted whole together) instead of one
    planned from the cluster's thread count.
    """
    if client is None:
        client = distributed.get_client()
    if chunk_bytes is not None and (not isinstance(chunk_bytes, int) or chunk_bytes <= 0):
        raise ValueError(f"chunk_bytes must be a positive number of bytes, not {chunk_bytes!r}")
    paths = [os.fspath(p) for p in paths]
    out_dir = os.fspath(out_dir)
    outputs = [os.path.join(out_dir, os.path.basename(p)) for p in paths]
    seen = {}
    for path, output in zip(paths, outputs):
        if output in seen:
            raise ValueError(
                f"{seen[output]} and {path} would both be written to {output}; "
                "convert files of the same name into different folders"
            )
        seen[output] = path
    # An unknown conversion or mode is the caller's error, not each file's.
    modes = {"errors": errors, "unmappable": unmappable}
    icv.convert(b"", from_, to, **modes)

    run = uuid.uuid4().hex[:12]
    results = [None] * len(paths)
    # The sizes share out the work, and nothing else: where the client sees
    # a file to convert, its size is taken as it is (every task looks at
    # its files again on its worker); the rest are looked up on a worker,
    # which alone may report what stops a file.
    sizes = {}
    unseen = []
    for i, (path, output) in enumerate(zip(paths, outputs)):
        found = _look(path, output)
        if isinstance(found, int):
            sizes[i] = found
        else:
            unseen.append(i)
    batches = [unseen[b : b + _SURVEY_BATCH] for b in range(0, len(unseen), _SURVEY_BATCH)]
    # One message to the scheduler for all.
    surveys = _send(
        client.map,
        _survey,
        [[paths[i] for i in batch] for batch in batches],
        [[outputs[i] for i in batch] for batch in batches],
        key=[f"icv-survey-{run}-{batch[0]}" for batch in batches],
    )
    # While the surveys run: they need no codec.
    cluster = client.scheduler_info()
    _register_once(client, cluster["id"])
    nthreads = {address: worker["nthreads"] for address, worker in cluster["workers"].items()}
    for i, found in zip(unseen, (f for batch in client.gather(surveys) for f in batch)):
        if isinstance(found, str):
            results[i] = FileResult(paths[i], outputs[i], found)
        else:
            sizes[i] = found
    del surveys  # nothing needs them run again if a worker that holds them is lost

    if chunk_bytes is None:
        share = sum(sizes.values()) // max(1, sum(nthreads.values()))
        # A file converted whole on one thread is cut only when that would
        # take longer than the others need for the rest: a held range costs
        # a fifth more than converting whole, in its write.
        cut_above = max(_MIN_PIECE, share * 5 // 4)
        range_bytes = min(max(share, _MIN_PIECE), _MAX_RANGE)
    else:
        cut_above = range_bytes = chunk_bytes
    ranged = [i for i in sizes if sizes[i] > cut_above] if icv.cut_point(from_) != "none" else []
    temps = {}  # by index, the temporary file of a file converted in ranges
    if ranged:
        args = [paths[i] for i in ranged], [outputs[i] for i in ranged], run
        made = _send(client.submit, _make_temps, *args, key=f"icv-temps-{run}")
        for i, (temp, size, error) in zip(ranged, made.result()):
            if error is None:
                temps[i], sizes[i] = temp, size  # a range must know the size its worker sees
            else:
                results[i] = FileResult(paths[i], outputs[i], error)
        # Let go, so that a lost worker that held it never makes the
        # scheduler run it again: the temporary files exist once only.
        del made

    # The pieces of work, each of its bytes: files converted whole (a list
    # of indices), and each range of the others (an index and a rank).
    whole = [(sizes[i], [i]) for i in sizes if results[i] is None and i not in temps]
    bounds = {i: _bounds(sizes[i], range_bytes) for i in temps}
    ranges = [(b - a, (i, k)) for i in temps for k, (a, b) in enumerate(zip(bounds[i], bounds[i][1:]))]
    if chunk_bytes is None:
        pieces = _share_out(whole + ranges, nthreads)
    else:
        batched = _batches(sorted(whole, key=lambda p: -p[0]), chunk_bytes)
        pieces = [(size, what, None) for size, what in batched + ranges]  # placed by the scheduler
    # The scheduler starts a worker's pieces in the order of their
    # priorities, the largest first; what follows a range (its size, its
    # write, the commit) comes before any of them, which sets the held
    # output free sooner.
    pieces.sort(key=lambda p: -p[0])
    tasks = []  # the indices of the files each task converts, and the task
    tags = [f"{run}-{i}" for i in range(len(paths))]  # each file's, for its tasks and temporary file
    placed = {i: [None] * (len(bounds[i]) - 1) for i in temps}  # each range's annotations
    for rank, (_, what, worker) in enumerate(pieces):
        where = {"priority": len(pieces) - rank}
        if worker is not None:
            # Planned for this worker, but any other may take it should it go.
            where.update(workers=[worker], allow_other_workers=True)
        if isinstance(what, tuple):
            placed[what[0]][what[1]] = where
            continue
        files = [(paths[i], outputs[i], tags[i]) for i in what]
        with dask.annotate(**where):
            task = _task(_convert_files, f"icv-files-{run}-{what[0]}", files, from_, to, modes)
        tasks.append((what, task))
    for i, temp in temps.items():
        args = paths[i], outputs[i], temp, bounds[i], from_, to, modes, placed[i], len(pieces) + 1, tags[i]
        tasks.append(([i], _ranges_graph(*args)))
    futures = _send(client.compute, [task for _, task in tasks], optimize_graph=False)
    # Those that failed are left out, which is why the statuses come after.
    gathered = iter(client.gather(futures, errors="skip"))
    left = []  # temporary files whose commit never ran
    left_whole = []  # the files converted whole whose task never reported
    for (indices, _), future in zip(tasks, futures):
        if future.status == "finished":
            done = next(gathered)
            for i, result in zip(indices, done if isinstance(done, list) else [done]):
                results[i] = result
        else:
            for i in indices:
                # Its worker may have renamed the output into place and
                # gone before it could say so.
                error = (
                    f"{paths[i]}: its conversion was lost with its worker ({future.exception()!r}): "
                    f"{outputs[i]} is the old output or the whole new one, never a part; convert it again"
                )
                results[i] = FileResult(paths[i], outputs[i], error)
                if i in temps:
                    left.append(temps[i])
                else:
                    left_whole.append(i)
    removals = client.map(_remove, left, pure=False)
    removals += client.map(_remove_tagged, [outputs[i] for i in left_whole], [tags[i] for i in left_whole], pure=False)
    if removals:
        client.gather(removals, errors="skip")
    return results


def _send(submit, *args, **kwargs):
    """Calls submit: Dask reads the source of the function that hands it a
    graph, for its dashboard: this one's in a tenth of a millisecond,
    convert's in about 6."""
    return submit(*args, **kwargs)


def _task(function, key, *args):
    """A task of the graph under its own key (so that Dask need not make
    one up: 0.1 ms a task from the system's random source)."""
    return dask.delayed(function, name=key, pure=False)(*args, dask_key_name=key)


def _bounds(size, range_bytes):
    """Where a file's ranges start, and its size: as many as needed, as long
    as one another."""
    count = -(-size // range_bytes)
    return [size * k // count for k in range(count + 1)]


def _share_out(pieces, nthreads):
    """Shares out pieces (bytes, what) among the threads of nthreads (by
    worker address): each in turn, the largest first, to the thread with the
    fewest bytes so far. The scheduler knows neither the pieces' sizes nor
    what they cost, and puts as many tasks on each worker, so the plan names
    each piece's worker. A thread's files converted whole become one piece.
    Gives (bytes, what, worker) for each piece."""
    threads = [(0, k, worker) for k, worker in enumerate(w for w, n in sorted(nthreads.items()) for _ in range(n))]
    if not threads:
        return [(size, what, None) for size, what in pieces]
    given = [[] for _ in threads]
    for size, what in sorted(pieces, key=lambda p: -p[0]):
        load, k, worker = heapq.heappop(threads)
        given[k].append((size, what))
        heapq.heappush(threads, (load + size, k, worker))
    placed = []
    for _, k, worker in sorted(threads, key=lambda t: t[1]):
        whole = [(size, what) for size, what in given[k] if not isinstance(what, tuple)]
        placed += [(size, what, worker) for size, what in given[k] if isinstance(what, tuple)]
        if whole:
            placed.append((sum(size for size, _ in whole), [i for _, what in whole for i in what], worker))
    return placed


def _batches(whole, limit):
    """Files converted whole, several to a piece up to limit bytes, in order."""
    batches, batch, batch_bytes = [], [], 0
    for size, what in whole:
        if batch and batch_bytes + size > limit:
            batches.append((batch_bytes, batch))
            batch, batch_bytes = [], 0
        batch += what
        batch_bytes += size
    return batches + ([(batch_bytes, batch)] if batch else [])


def _ranges_graph(path, output, temp, bounds, from_, to, modes, placed, after, tag):
    """The tasks that convert one file in ranges: the first range written at
    the start of the output as it converts, each later one held until the
    sizes of those before it are known, then written after them where it
    was converted; and the whole renamed into place once every range is
    written. placed are the ranges' annotations, after the priority of the
    rest."""
    ranges = []
    for k, (start, end) in enumerate(zip(bounds, bounds[1:])):
        function, more = (_write_range, [temp]) if k == 0 else (_convert_range, [])
        with dask.annotate(**placed[k]):
            ranges.append(
                _task(function, f"icv-range-{tag}-{k}", path, bounds[-1], start, end, from_, to, modes, *more)
            )
    written = [ranges[0]]
    lengths = []
    with dask.annotate(priority=after):
        for k in range(1, len(ranges)):
            # Each write waits for the sizes of the outputs before it, not
            # for their writes, nor for a chain of sums: a worker of one
            # thread runs a task handed to it only after the one it is
            # converting, so a chain of k tasks waited for up to k
            # conversions. Each runs where its range is held (the scheduler
            # puts a task beside the most bytes of its inputs), so that only
            # the sizes travel; the last range's size is the commit's alone,
            # which its write gives.
            written.append(_task(_write_piece, f"icv-write-{tag}-{k}", path, ranges[k], temp, ranges[0], list(lengths)))
            if k < len(ranges) - 1:
                lengths.append(_task(_length, f"icv-length-{tag}-{k}", ranges[k]))
        return _task(_commit, f"icv-commit-{tag}", path, output, temp, written)


# The tasks. Each may run again, as the scheduler has it do when a worker
# is lost: a range converts to the same bytes, written at the same offset,
# and only _make_temps, which never runs again once the graph exists (its
# result is let go before), creates a temporary file, so a write run again
# after the commit finds none and adds nothing.


def _survey(paths, outputs):
    """For each path its size, or why it cannot be converted."""
    return [_look(path, output) for path, output in zip(paths, outputs)]


def _look(path, output):
    """path's size, or why it cannot be converted into output."""
    try:
        st = os.stat(path)
    except OSError as e:
        return f"{path}: cannot read it: {e.strerror}"
    if not stat.S_ISREG(st.st_mode):
        return f"{path}: not a regular file; give files, not folders or devices"
    try:
        there = os.stat(output)
    except OSError:
        return st.st_size  # nothing there yet, or nothing the conversion can replace
    if (there.st_dev, there.st_ino) == (st.st_dev, st.st_ino):
        return f"{path}: its output would replace it; give an out_dir other than its folder"
    return st.st_size


def _make_temps(paths, outputs, tag):
    """For each file converted in ranges its size here and the temporary
    file its ranges are written to, created here; or why it cannot be."""
    made = []
    for k, (path, output) in enumerate(zip(paths, outputs)):
        found = _look(path, output)
        if isinstance(found, str):
            made.append((None, None, found))
            continue
        try:
            temp = _temp_name(output, f"{tag}-{k}")
            os.close(os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o666))
        except OSError as e:
            made.append((None, None, _write_error(path, f"a temporary file in {os.path.dirname(output)}", e)))
        else:
            made.append((temp, found, None))
    return made


def _convert_files(files, from_, to, modes):
    return [_convert_whole(path, output, from_, to, modes, tag) for path, output, tag in files]


def _convert_whole(path, output, from_, to, modes, tag):
    """Converts path into output as icv.convert_file does, through a
    temporary file named by tag: a run of this task after its worker was
    killed takes over the file the killed one left."""
    found = _look(path, output)
    if isinstance(found, str):
        return FileResult(path, output, found)
    try:
        _icv.convert_file(path, output, from_, to, modes["errors"], modes["unmappable"], 1, tag)
    except icv.ConversionError as e:
        return FileResult(path, output, str(e), e.offset)
    except OSError as e:
        return FileResult(path, output, str(e))
    return FileResult(path, output)


@dataclasses.dataclass(frozen=True)
class _Piece:
    """A range's output, held (bytes, or a buffer of the extension's that it
    reuses for the next range once this is let go) until its place in the
    output is known, or written there already; or the error that stopped it."""

    data: object = b""
    length: int = 0  # of its output
    error: str | None = None
    offset: int | None = None

    def __sizeof__(self):
        # What the scheduler weighs in placing the range's write: counted
        # as the few bytes of the object alone, the output seemed not worth
        # staying beside, and half the writes fetched it from another worker.
        return object.__sizeof__(self) + sys.getsizeof(self.data)


def _ranged(convert):
    """A range's _Piece from convert(), or one of the error it met. Its
    errors are those of one conversion of the whole file."""
    try:
        return convert()
    except icv.ConversionError as e:
        return _Piece(error=str(e), offset=e.offset)
    except OSError as e:
        return _Piece(error=str(e))


def _convert_range(path, size, nominal_start, nominal_end, from_, to, modes):
    """Converts the bytes from the first cut point at or after nominal_start
    to the first at or after nominal_end: each range ends where the next
    begins, and a range that holds no cut point is empty."""

    def convert():
        data = _icv.convert_range(path, size, nominal_start, nominal_end, from_, to, **modes)
        return _Piece(data, len(data))

    return _ranged(convert)


def _write_range(path, size, nominal_start, nominal_end, from_, to, modes, temp):
    """Converts a file's first range as _convert_range does, written at the
    start of temp as it converts."""

    def convert():
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CLOEXEC)
        except FileNotFoundError:
            # Committed already: this is a run again, whose size the commit
            # run again checks.
            return _Piece(length=len(_convert_range(path, size, nominal_start, nominal_end, from_, to, modes).data))
        except OSError as e:
            return _Piece(error=_write_error(path, temp, e))
        try:
            return _Piece(length=_icv.write_range(path, size, nominal_start, nominal_end, fd, temp, from_, to, **modes))
        finally:
            os.close(fd)

    return _ranged(convert)


def _length(piece):
    return piece.length


def _write_piece(path, piece, temp, first, lengths):
    """Writes a held range's output after the first range's and the held
    ones' before it, of these lengths; gives it as written, or its error,
    or one of its own."""
    if piece.error is not None:
        return piece
    offset = first.length + sum(lengths)
    if piece.data:
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CLOEXEC)
        except FileNotFoundError:
            return _Piece(length=piece.length)  # committed already: this is a run again
        except OSError as e:
            return _Piece(error=_write_error(path, temp, e))
        try:
            view = memoryview(piece.data)
            while view:
                view = view[os.pwrite(fd, view, offset + piece.length - len(view)) :]
        except OSError as e:
            return _Piece(error=_write_error(path, temp, e))
        finally:
            os.close(fd)
    return _Piece(length=piece.length)


def _commit(path, output, temp, written):
    """Renames the written ranges into place when all succeeded (the first
    error in the file otherwise, and the temporary file goes)."""
    for piece in written:
        if piece.error is not None:
            _remove(temp)
            return FileResult(path, output, piece.error, piece.offset)
    total = sum(piece.length for piece in written)
    try:
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CLOEXEC)
        except FileNotFoundError:
            # An earlier run of this task renamed it, and was lost before
            # it could report.
            if os.path.isfile(output) and os.path.getsize(output) == total:
                return FileResult(path, output)
            raise
        try:
            os.ftruncate(fd, total)
            try:
                os.fchmod(fd, os.stat(output).st_mode & 0o7777)  # a replaced file keeps its mode
            except FileNotFoundError:
                pass
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(temp, output)
    except OSError as e:
        _remove(temp)
        return FileResult(path, output, _write_error(path, temp, e))
    return FileResult(path, output)


def _temp_name(output, tag):
    """Beside the output, so that the rename stays in one file system; the
    name shortened where the whole would be too long."""
    folder, name = os.path.split(output)
    suffix = f".icv-{tag}"
    room = os.pathconf(folder or ".", "PC_NAME_MAX")
    return os.path.join(folder, ("." + name)[: room - len(suffix)] + suffix)


def _write_error(path, temp, e):
    return (
        f"{path}: cannot write {temp}: {e.strerror}; the output is written there and renamed "
        "into place once all is converted, so out_dir must be writable by every worker"
    )


def _remove_tagged(output, tag):
    """Removes what a killed conversion of output under tag left (a task's
    function: the extension's own do not travel)."""
    _icv.remove_temp(output, tag)


def _remove(temp):
    try:
        os.unlink(temp)
    except FileNotFoundError:
        pass
