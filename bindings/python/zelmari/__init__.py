"""Block cipher, digest and fixed values of the zelmari library, over ctypes.

The cipher works on independent 8-byte blocks. ``encrypt`` and ``decrypt``
pad their data with zero bytes to a whole number of blocks and return whole
blocks, so a result can be longer than its data; keep the data's length
beside the result if it matters. Keys of 0 to 8 bytes run single mode, keys
of 9 bytes or more two-key triple mode (bytes past the 16th are ignored).

Every length is checked against what the library takes before it is called:
a wrong type raises TypeError, an empty or mismatched length ValueError, and
a length past the library's signed 32-bit range OverflowError. A call the
library refuses all the same raises ``zelmari.Error``.

The library runs one encrypt/decrypt call at a time and refuses one that
overlaps another. This module holds one lock around those calls, so the
threads of a Python program never meet that refusal; it cannot stop other
code in the same process from calling the library directly.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Optional, Union

__all__ = ["Error", "encrypt", "decrypt", "digest", "value_a", "value_b", "library_path", "BLOCK_SIZE"]
__version__ = "1.0.0"

Buffer = Union[bytes, bytearray, memoryview]

BLOCK_SIZE = 8
# func1/func2 take a length of 1 to 2^31 - 8 (its rounding to whole blocks
# must stay a signed 32-bit value); key and digest lengths are int32 too.
_MAX_CIPHER_LENGTH = 2**31 - 8
_INT32_MAX = 2**31 - 1

if sys.platform == "win32":
    _PLATFORM_NAME = "zelmari.dll"
else:
    _PLATFORM_NAME = "libzelmari.so.1"


class Error(Exception):
    """The library refused a call that passed this module's checks."""


_load_lock = threading.Lock()
_cipher_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_lib_path = ""


def _new_locks_in_child() -> None:
    # A child of fork() has only the forking thread: a lock another thread
    # held at the fork would never be released there.
    global _load_lock, _cipher_lock
    _load_lock, _cipher_lock = threading.Lock(), threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_new_locks_in_child)


def _open() -> ctypes.CDLL:
    global _lib, _lib_path
    with _load_lock:
        if _lib is not None:
            return _lib
        explicit = os.environ.get("ZELMARI_LIBRARY")
        if explicit:
            # A path the user named is the only one tried: falling back to
            # another copy would hide the mistake.
            name = explicit
        else:
            beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _PLATFORM_NAME)
            name = beside if os.path.isfile(beside) else _PLATFORM_NAME
        try:
            # CDLL on every platform: the exports are cdecl, and WinDLL would
            # call them as stdcall.
            lib = ctypes.CDLL(name)
        except OSError as e:
            if explicit:
                raise OSError(f"zelmari: cannot load the library (ZELMARI_LIBRARY={explicit}): {e}") from e
            raise OSError(f"zelmari: cannot load the library ({name}): {e}; install it where the "
                          f"system's loader finds it, put {_PLATFORM_NAME} beside this package, "
                          "or set ZELMARI_LIBRARY to its path") from e
        try:
            cipher = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]
            for fn in (lib.func1, lib.func2):
                fn.argtypes, fn.restype = cipher, ctypes.c_int32
            lib.func3.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32,
                                  ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]
            lib.func3.restype = ctypes.c_int32
            for fn in (lib.func4, lib.func5):
                fn.argtypes, fn.restype = [ctypes.c_char_p], ctypes.c_int32
        except AttributeError as e:
            where = "ZELMARI_LIBRARY=" + explicit if explicit else name
            raise OSError(f"zelmari: {where} is not the zelmari library: {e}") from e
        _lib, _lib_path = lib, name
        return lib


def library_path() -> str:
    """Loads the library if that has not happened yet; returns the name it was loaded by."""
    _open()
    return _lib_path


def _size(data: Buffer, what: str) -> int:
    """The length in bytes of a buffer argument, without copying it."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be bytes, bytearray or memoryview, not {type(data).__name__}")
    # The buffer's own size: a subclass's len() may say anything.
    with memoryview(data) as view:
        return view.nbytes


def _raw(data: Buffer, length: int) -> bytes:
    """The bytes of a buffer (any memoryview shape or format, a subclass's
    own buffer), zero-padded to `length`."""
    if type(data) is bytes:
        raw = data
    else:
        with memoryview(data) as view:
            raw = view.tobytes()
    if len(raw) < length:
        raw += bytes(length - len(raw))
    return raw


def _cipher(data: Buffer, key: Buffer, decrypt: bool) -> bytes:
    n = _size(data, "data")
    key_length = _size(key, "key")
    if n == 0:
        raise ValueError("data is empty: the cipher needs at least one byte")
    if n > _MAX_CIPHER_LENGTH:
        raise OverflowError(f"data of {n} bytes: the library takes at most {_MAX_CIPHER_LENGTH}")
    if key_length > _INT32_MAX:
        raise OverflowError(f"key of {key_length} bytes: the library takes at most {_INT32_MAX}")
    rounded = (n + BLOCK_SIZE - 1) // BLOCK_SIZE * BLOCK_SIZE
    lib = _open()
    source = _raw(data, rounded)
    # Never a null pointer for an empty key: the library refuses one.
    key_bytes = _raw(key, max(key_length, 1))
    out = ctypes.create_string_buffer(rounded)
    fn = lib.func2 if decrypt else lib.func1
    with _cipher_lock:
        done = fn(out, source, rounded, key_bytes, key_length)
    if done != 1:
        raise Error(f"{'func2' if decrypt else 'func1'} refused {rounded} bytes "
                    "(another call into the library from outside this module may be running, or was "
                    "running in the parent when this process was forked)")
    return out.raw


def encrypt(data: Buffer, key: Buffer) -> bytes:
    """Encrypts data under key, block by block.

    The data is padded with zero bytes to a whole number of 8-byte blocks and
    the result is that many bytes. Raises ValueError for empty data,
    OverflowError past 2^31 - 8 bytes of data or 2^31 - 1 of key, TypeError
    for anything but bytes, bytearray or memoryview, and Error when the
    library refuses.
    """
    return _cipher(data, key, False)


def decrypt(data: Buffer, key: Buffer) -> bytes:
    """Decrypts data under key, the inverse of encrypt.

    Padded and checked as encrypt is: the result is whole 8-byte blocks.
    """
    return _cipher(data, key, True)


def digest(a: Buffer, b: Buffer, c: Buffer) -> bytes:
    """The 8-byte digest of a, b and c; len(a) must equal len(b) + len(c).

    Raises ValueError when the lengths do not match, OverflowError when they
    add up past 2^31 - 1, TypeError for anything but bytes, bytearray or
    memoryview (wrap other buffers, such as array or mmap, in memoryview), and
    Error when the library refuses (it found no memory to work in).
    """
    lengths = [_size(a, "a"), _size(b, "b"), _size(c, "c")]
    if sum(lengths) > _INT32_MAX:
        raise OverflowError(f"a, b and c hold {sum(lengths)} bytes: the library takes at most {_INT32_MAX}")
    if lengths[0] != lengths[1] + lengths[2]:
        raise ValueError(f"len(a) must be len(b) + len(c): {lengths[0]} != {lengths[1]} + {lengths[2]}")
    lib = _open()
    parts = [_raw(x, max(n, 1)) for x, n in zip((a, b, c), lengths)]
    out = ctypes.create_string_buffer(8)
    if lib.func3(out, parts[0], lengths[0], parts[1], lengths[1], parts[2], lengths[2]) != 1:
        raise Error("func3 refused the digest")
    return out.raw


def _value(name: str) -> bytes:
    out = ctypes.create_string_buffer(8)
    if getattr(_open(), name)(out) != 1:
        raise Error(f"{name} refused")
    return out.raw


def value_a() -> bytes:
    """The library's fixed 8-byte value A."""
    return _value("func4")


def value_b() -> bytes:
    """The library's fixed 8-byte value B."""
    return _value("func5")
