"""Archives converted on a Dask cluster.

    import distributed, icv.dask
    client = distributed.Client("tcp://scheduler:8786")
    for r in icv.dask.convert(paths, "big5plus", "utf-8", "/shared/out", client):
        if not r.ok:
            print(r.error)

Each input becomes one output of the same file name under out_dir, written
whole or not at all. A file larger than chunk_bytes is converted in byte
ranges on several workers at once, cut only where the input encoding proves
a cut harmless (found by the code that finds icvconv -j's cuts), so the
output is byte for byte that of one conversion of the whole file, and so
are its errors. The inputs and
out_dir must be reachable under the same names on every worker (a shared
file system); the client itself opens no file.

register(client) makes every worker of the cluster, and every worker that
joins later, import icv, so that its codecs work inside any task:
dask.bag.read_text(paths, encoding="big5plus").
"""

import dataclasses
import os
import stat
import sys
import uuid

import dask
import distributed
from distributed.diagnostics.plugin import WorkerPlugin

import icv
from icv import _icv

# A range's input and output are held in a worker's memory while it
# converts, and its output until it is written. Long enough that the
# scheduler's few milliseconds per task are lost in the conversion time
# (about 70 ms), short enough that eight workers share a gigabyte in
# several pieces each and finish together.
DEFAULT_CHUNK_BYTES = 16 << 20

# Paths one task looks up before the ranges are planned.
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
    idempotent = True  # registering again (each convert() does) leaves it be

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


def convert(
    paths, from_, to, out_dir, client=None, *, errors="strict", unmappable="replace", chunk_bytes=DEFAULT_CHUNK_BYTES
):
    """Converts each file of paths from from_ to to into out_dir/NAME, NAME its
    file name, on client's cluster (by default the current client).

    Returns a FileResult per path, in their order. A file that fails (its
    error, with its byte offset, in the result) leaves out_dir as it was,
    and the others are converted all the same. errors and unmappable are
    icv.convert's.
    """
    if client is None:
        client = distributed.get_client()
    if not isinstance(chunk_bytes, int) or chunk_bytes <= 0:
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
    register(client)

    run = uuid.uuid4().hex[:12]
    ranged = chunk_bytes if icv.cut_point(from_) != "none" else None
    batches = range(0, len(paths), _SURVEY_BATCH)
    surveys = [
        client.submit(
            _survey,
            paths[b : b + _SURVEY_BATCH],
            outputs[b : b + _SURVEY_BATCH],
            ranged,
            f"{run}-{b}",
            key=f"icv-survey-{run}-{b}",
        )
        for b in batches
    ]
    found = [f for batch in client.gather(surveys) for f in batch]
    # Let go, so that a lost worker that held them never makes the
    # scheduler run them again.
    del surveys

    results = [None] * len(paths)
    tasks = []  # the indices of the files each task converts, and the task
    temps = {}  # by index, the temporary file of a file converted in ranges
    batch, batch_bytes = [], 0
    for i, (path, output, (size, temp)) in enumerate(zip(paths, outputs, found)):
        if isinstance(size, str):
            results[i] = FileResult(path, output, size)
        elif temp is not None:
            temps[i] = temp
            tasks.append(([i], _ranges_graph(path, output, temp, size, from_, to, modes, chunk_bytes, f"{run}-{i}")))
        else:
            if batch and batch_bytes + size > chunk_bytes:
                tasks.append(_whole_files(batch, paths, outputs, from_, to, modes, run))
                batch, batch_bytes = [], 0
            batch.append(i)
            batch_bytes += size
    if batch:
        tasks.append(_whole_files(batch, paths, outputs, from_, to, modes, run))
    futures = client.compute([task for _, task in tasks], optimize_graph=False)
    # Those that failed are left out, which is why the statuses come after.
    gathered = iter(client.gather(futures, errors="skip"))
    left = []  # temporary files whose commit never ran
    for (indices, _), future in zip(tasks, futures):
        if future.status == "finished":
            done = next(gathered)
            for i, result in zip(indices, done if isinstance(done, list) else [done]):
                results[i] = result
        else:
            for i in indices:
                error = f"{paths[i]}: not converted: {future.exception()!r}; convert it again"
                results[i] = FileResult(paths[i], outputs[i], error)
                left += [temps[i]] if i in temps else []
    if left:
        client.gather(client.map(_remove, left, pure=False), errors="skip")
    return results


def _whole_files(indices, paths, outputs, from_, to, modes, run):
    """One task for files converted whole, up to chunk_bytes of them: the
    scheduler's time per task counts for small files."""
    files = [(paths[i], outputs[i]) for i in indices]
    return indices, dask.delayed(_convert_files, pure=False)(
        files, from_, to, modes, dask_key_name=f"icv-files-{run}-{indices[0]}"
    )


def _ranges_graph(path, output, temp, size, from_, to, modes, chunk_bytes, tag):
    """The tasks that convert one file in ranges: each range converted where
    it is, its output written at the sum of the earlier ranges' output sizes,
    and the whole renamed into place once every range is written."""
    count = -(-size // chunk_bytes)
    bounds = [size * k // count for k in range(count + 1)]
    lengths = []
    written = []
    for k in range(count):
        piece = dask.delayed(_convert_range, pure=False)(
            path, size, bounds[k], bounds[k + 1], from_, to, modes, dask_key_name=f"icv-range-{tag}-{k}"
        )
        # Each write waits for the sizes of the outputs before it, not for
        # their writes, nor for a chain of sums: a worker of one thread runs
        # a task handed to it only after the one it is converting, so a
        # chain of k tasks waited for up to k conversions. These run where
        # the piece is (the scheduler puts a task beside its largest input),
        # so that only the sizes travel.
        written.append(
            dask.delayed(_write_piece, pure=False)(
                path, piece, temp, list(lengths), dask_key_name=f"icv-write-{tag}-{k}"
            )
        )
        lengths.append(dask.delayed(_length, pure=False)(piece, dask_key_name=f"icv-length-{tag}-{k}"))
    return dask.delayed(_commit, pure=False)(path, output, temp, lengths, written, dask_key_name=f"icv-commit-{tag}")


# The tasks. Each may run again, as the scheduler has it do when a worker
# is lost: a range converts to the same bytes, written at the same offset,
# and only the survey, which never runs again once the graph exists (its
# results are let go before), creates a temporary file, so a write run
# again after the commit finds none and adds nothing.


def _survey(paths, outputs, chunk_bytes, tag):
    """For each path its size and, when it is converted in ranges (larger
    than chunk_bytes), the temporary file they are written to, created
    here; or why it cannot be converted."""
    found = []
    for k, (path, output) in enumerate(zip(paths, outputs)):
        try:
            st = os.stat(path)
            if not stat.S_ISREG(st.st_mode):
                found.append((f"{path}: not a regular file; give files, not folders or devices", None))
            elif os.path.exists(output) and os.path.samefile(path, output):
                found.append((f"{path}: its output would replace it; give an out_dir other than its folder", None))
            elif chunk_bytes is None or st.st_size <= chunk_bytes:
                found.append((st.st_size, None))
            else:
                try:
                    temp = _temp_name(output, f"{tag}-{k}")
                    os.close(os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o666))
                except OSError as e:
                    found.append((_write_error(path, f"a temporary file in {os.path.dirname(output)}", e), None))
                else:
                    found.append((st.st_size, temp))
        except OSError as e:
            found.append((f"{path}: cannot read it: {e.strerror}", None))
    return found


def _convert_files(files, from_, to, modes):
    return [_convert_whole(path, output, from_, to, modes) for path, output in files]


def _convert_whole(path, output, from_, to, modes):
    try:
        icv.convert_file(path, output, from_, to, **modes)
    except icv.ConversionError as e:
        return FileResult(path, output, str(e), e.offset)
    except OSError as e:
        return FileResult(path, output, str(e))
    return FileResult(path, output)


@dataclasses.dataclass(frozen=True)
class _Piece:
    """A range's output (bytes, or a buffer of the extension's that it
    reuses for the next range), or the error that stopped it."""

    data: object = b""
    error: str | None = None
    offset: int | None = None

    def __sizeof__(self):
        # What the scheduler weighs in placing the range's write: counted
        # as the few bytes of the object alone, the output seemed not worth
        # staying beside, and half the writes fetched it from another worker.
        return object.__sizeof__(self) + sys.getsizeof(self.data)


def _convert_range(path, size, nominal_start, nominal_end, from_, to, modes):
    """Converts the bytes from the first cut point at or after nominal_start
    to the first at or after nominal_end: each range ends where the next
    begins, and a range that holds no cut point is empty. Its errors are
    those of one conversion of the whole file."""
    try:
        return _Piece(_icv.convert_range(path, size, nominal_start, nominal_end, from_, to, **modes))
    except icv.ConversionError as e:
        return _Piece(error=str(e), offset=e.offset)
    except OSError as e:
        return _Piece(error=str(e))


def _length(piece):
    return len(piece.data)


def _write_piece(path, piece, temp, before):
    """Writes a range's output after the outputs of the ranges before it,
    of the lengths before; gives on its error, or one of its own."""
    offset = sum(before)
    if piece.error is not None:
        return piece.error, piece.offset
    if piece.data:
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CLOEXEC)
        except FileNotFoundError:
            return None, None  # committed already: this is a run again
        except OSError as e:
            return _write_error(path, temp, e), None
        try:
            view = memoryview(piece.data)
            while view:
                view = view[os.pwrite(fd, view, offset + len(piece.data) - len(view)) :]
        except OSError as e:
            return _write_error(path, temp, e), None
        finally:
            os.close(fd)
    return None, None


def _commit(path, output, temp, lengths, written):
    """Renames the written ranges, of these lengths, into place when all
    succeeded (the first error in the file otherwise, and the temporary
    file goes)."""
    total = sum(lengths)
    for error, offset in written:
        if error is not None:
            _remove(temp)
            return FileResult(path, output, error, offset)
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


def _remove(temp):
    try:
        os.unlink(temp)
    except FileNotFoundError:
        pass
