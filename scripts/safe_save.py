"""Saving a user's file whole or not at all, for the Python tools and scripts (as the C++
tools save through the framework's save file).

save(path, data) writes the bytes to a temporary file beside the file path names (through
its symbolic links, so that a link stays a link), flushes it to disk and renames it over
the file only when every byte is in; the new file keeps the old one's permission bits (and
owner, where allowed). A failure raises OSError and leaves the old file byte for byte as it
was, with nothing left beside it. A file with several names (hard links), or one the user
may write in a folder they may not, is written in place: its new size is reserved first
(so that a full disk or the file size limit fails before a byte changes), and should the
writing fail after all the old bytes are put back. A FIFO or character device takes the
bytes as a stream; a socket or block device is refused.
"""
import errno
import os
import stat
import tempfile


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        view = view[n:]


def _in_place(target, data):
    fd = os.open(target, os.O_RDWR | os.O_CLOEXEC)
    try:
        old = b""
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            old += chunk
        if len(data) > len(old):
            try:
                os.posix_fallocate(fd, 0, len(data))
            except OSError as e:
                if e.errno not in (errno.EOPNOTSUPP, errno.EINVAL):
                    # What the reservation added is given back; the old bytes were not touched.
                    os.ftruncate(fd, len(old))
                    raise
        try:
            os.lseek(fd, 0, os.SEEK_SET)
            _write_all(fd, data)
            os.ftruncate(fd, len(data))
            os.fsync(fd)
        except OSError:
            os.lseek(fd, 0, os.SEEK_SET)
            _write_all(fd, old)
            os.ftruncate(fd, len(old))
            raise
    finally:
        os.close(fd)


def save(path, data):
    """Replaces (or makes) the file path names by data, whole or not at all (see above)."""
    data = bytes(data)
    target = os.path.realpath(path)
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if st is not None and (stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode)):
        fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
        try:
            _write_all(fd, data)
        finally:
            os.close(fd)
        return
    if st is not None and not stat.S_ISREG(st.st_mode):
        code = errno.ENXIO if stat.S_ISSOCK(st.st_mode) else errno.ENOTSUP
        raise OSError(code, os.strerror(code), path)
    if st is not None and st.st_nlink > 1:
        _in_place(target, data)
        return
    folder, name = os.path.split(target)
    try:
        fd, temp = tempfile.mkstemp(prefix="." + name[:100] + ".", suffix=".part", dir=folder or ".")
    except OSError as e:
        if st is not None and e.errno in (errno.EACCES, errno.EPERM, errno.EROFS) and os.access(target, os.W_OK):
            _in_place(target, data)
            return
        raise
    try:
        try:
            _write_all(fd, data)
            if st is not None:
                os.fchmod(fd, stat.S_IMODE(st.st_mode))
                try:
                    os.fchown(fd, st.st_uid, st.st_gid)
                except OSError:
                    pass
            else:
                mask = os.umask(0)
                os.umask(mask)
                os.fchmod(fd, 0o666 & ~mask)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
