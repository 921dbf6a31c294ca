"""The Python package against the built library.

Environment, set by the build's test runner:
  ZELMARI_LIBRARY             the built libzelmari.so.1
  ZELMARI_REFUSING_LIBRARY    a library of the same exports that refuses every call
  ZELMARI_TEST_VALUE_A/_B     the values the build was configured with, in hex
"""

import ctypes.util
import mmap
import os
import shutil
import subprocess
import sys
import threading

import pytest

import zelmari

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
LIBRARY = os.environ["ZELMARI_LIBRARY"]
REFUSING = os.environ.get("ZELMARI_REFUSING_LIBRARY", "")

# name, key, plain, cipher (hex): the README's answers and the library's own tests'.
KNOWN_ANSWERS = [
    ("empty key, zero block", "", "0000000000000000", "acec93d9a7c03c98"),
    ("empty key, abcdefgh", "", "6162636465666768", "7c748c2b3cf46d48"),
    ("eight zero key bytes", "0000000000000000", "0000000000000000", "acec93d9a7c03c98"),
    ("single, 01 23 .. ef", "0123456789abcdef", "6162636465666768", "4e2abd2b8bae142c"),
    ("single, 13 34 .. f1", "133457799bbcdff1", "0123456789abcdef", "d172a2135bdccb97"),
    ("triple, 16 bytes 00 .. 0f", "000102030405060708090a0b0c0d0e0f", "6162636465666768", "453da9b3ccb8a8e3"),
    ("triple, 15 bytes 01 .. 0f", "0102030405060708090a0b0c0d0e0f", "6162636465666768", "3fe5612ddbe9f2e5"),
]


def pattern(n, seed):
    """Deterministic bytes, different for every seed."""
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def test_loaded_from_zelmari_library():
    assert zelmari.library_path() == LIBRARY


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
@pytest.mark.parametrize("name,key,plain,cipher", KNOWN_ANSWERS, ids=[c[0] for c in KNOWN_ANSWERS])
def test_known_answers_both_directions(kind, name, key, plain, cipher):
    k, p, c = bytes.fromhex(key), bytes.fromhex(plain), bytes.fromhex(cipher)
    got = zelmari.encrypt(kind(p), kind(k))
    assert got.hex() == c.hex(), f"{name}: encrypt wanted {c.hex()} got {got.hex()}"
    back = zelmari.decrypt(kind(c), kind(k))
    assert back.hex() == p.hex(), f"{name}: decrypt wanted {p.hex()} got {back.hex()}"


# 1 to 70 bytes, then block counts on both sides of every point where the
# library changes how it works a call (two blocks at a time from 2 blocks, the
# many-block engines from 37 to 77 blocks depending on the processor, word
# size and key mode, and their batches of 128, 256 and 512 blocks).
LENGTHS = list(range(1, 71)) + [8 * b + d for b in list(range(35, 80)) + [127, 128, 129, 255, 256, 257, 511, 512, 513, 1025]
                                for d in (-1, 0)]


@pytest.mark.parametrize("key_hex", ["", "0123456789abcdef", "000102030405060708090a0b0c0d0e0f"],
                         ids=["empty", "single", "triple"])
def test_lengths_pad_with_zeros_and_match_block_by_block(key_hex):
    key = bytes.fromhex(key_hex)
    data = pattern(LENGTHS[-1], 5)
    # Each block alone, from the one-block calls that the known answers pin.
    cipher_blocks = [zelmari.encrypt(data[i:i + 8], key) for i in range(0, len(data) - 7, 8)]
    for n in LENGTHS:
        rounded = (n + 7) // 8 * 8
        padded = data[:n] + bytes(rounded - n)
        wanted = b"".join(cipher_blocks[:n // 8])
        if n % 8:
            wanted += zelmari.encrypt(padded[-8:], key)
        got = zelmari.encrypt(data[:n], key)
        assert got.hex() == wanted.hex(), f"{n} bytes: encrypt wanted {wanted.hex()} got {got.hex()}"
        back = zelmari.decrypt(got, key)
        assert back.hex() == padded.hex(), f"{n} bytes: decrypt wanted {padded.hex()} got {back.hex()}"
        # Decrypting first, then encrypting, also comes back.
        assert zelmari.encrypt(zelmari.decrypt(data[:n], key), key).hex() == padded.hex(), f"{n} bytes"


def test_inputs_are_left_alone():
    data, key = bytearray(b"abcdefghij"), bytearray(b"0123456789")
    zelmari.encrypt(data, key)
    zelmari.decrypt(data, key)
    assert data == b"abcdefghij" and key == b"0123456789"


def test_memoryview_of_any_format_is_its_bytes():
    words = memoryview(bytearray(bytes.fromhex("61626364656667686162636465666768"))).cast("I")
    assert zelmari.encrypt(words, b"").hex() == "7c748c2b3cf46d48" * 2
    strided = memoryview(b"a.b.c.d.e.f.g.h.")[::2]
    assert zelmari.encrypt(strided, b"").hex() == "7c748c2b3cf46d48"


class _LongBytes(bytes):
    """Says it is longer than it is: a length taken from len() reads past it."""

    def __len__(self):
        return 4096


class _ShortBytearray(bytearray):
    """Says it is shorter than it is."""

    def __len__(self):
        return 1


# name, call, the same call on plain bytes: a subclass is its own buffer.
LYING_LENGTHS = [
    ("encrypt, long data", lambda: zelmari.encrypt(_LongBytes(b"abcdefgh"), b""),
     lambda: zelmari.encrypt(b"abcdefgh", b"")),
    ("decrypt, long data", lambda: zelmari.decrypt(_LongBytes(bytes.fromhex("7c748c2b3cf46d48")), b""),
     lambda: zelmari.decrypt(bytes.fromhex("7c748c2b3cf46d48"), b"")),
    ("encrypt, long key", lambda: zelmari.encrypt(b"abcdefgh", _LongBytes(b"k")),
     lambda: zelmari.encrypt(b"abcdefgh", b"k")),
    ("encrypt, short data and key", lambda: zelmari.encrypt(_ShortBytearray(b"abcdefghij"), _ShortBytearray(b"0123456789")),
     lambda: zelmari.encrypt(b"abcdefghij", b"0123456789")),
    ("digest, long a", lambda: zelmari.digest(_LongBytes(b"ab"), b"c", b"d"),
     lambda: zelmari.digest(b"ab", b"c", b"d")),
]


@pytest.mark.parametrize("name,call,plain", LYING_LENGTHS, ids=[c[0] for c in LYING_LENGTHS])
def test_a_subclass_is_as_long_as_its_buffer(name, call, plain):
    want = plain()
    got = call()
    assert got.hex() == want.hex(), f"{name}: wanted {want.hex()} got {got.hex()}"


# name, arguments a, b, c, digest (hex): the README's and the library's tests'.
DIGESTS = [
    ("all empty", b"", b"", b"", "aaaaaaaaaaaaaaaa"),
    ("ab / c / d", b"ab", b"c", b"d", "942f7a272bd6ce74"),
    ("abc / empty / abc", b"abc", b"", b"abc", "afca0964afca0964"),
]


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
@pytest.mark.parametrize("name,a,b,c,want", DIGESTS, ids=[d[0] for d in DIGESTS])
def test_digest_known_answers(kind, name, a, b, c, want):
    got = zelmari.digest(kind(a), kind(b), kind(c))
    assert got.hex() == want, f"{name}: wanted {want} got {got.hex()}"


def test_values_are_the_configured_ones():
    for name, fn, env in (("value A", zelmari.value_a, "ZELMARI_TEST_VALUE_A"),
                          ("value B", zelmari.value_b, "ZELMARI_TEST_VALUE_B")):
        want = os.environ[env].lower()
        got = fn().hex()
        assert got == want, f"{name}: wanted {want} got {got}"


class _Huge:
    """A memoryview of `n` bytes that are never touched: a length check that
    comes after a copy, or none at all, shows as a wrapped call or a long wait."""

    def __init__(self, n):
        self.map = mmap.mmap(-1, n, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | getattr(mmap, "MAP_NORESERVE", 0))
        self.view = memoryview(self.map)
        self.slices = []

    def close(self):
        for view in self.slices + [self.view]:
            view.release()
        self.map.close()


# name, call, exception wanted. A length past 2^31 - 8 must raise, whatever it
# would wrap to as an int32 (2^32 + 8 wraps to 8, 2^32 - 8 to -8).
BAD_LENGTHS = [2**31 - 7, 2**31, 2**32 - 8, 2**32 + 8]


def bad_calls(huge):
    cases = []
    for name, fn in (("encrypt", zelmari.encrypt), ("decrypt", zelmari.decrypt)):
        cases += [
            (f"{name}: empty data", lambda fn=fn: fn(b"", b""), ValueError),
            (f"{name}: empty bytearray", lambda fn=fn: fn(bytearray(), b"k"), ValueError),
            (f"{name}: str data", lambda fn=fn: fn("abcdefgh", b""), TypeError),
            (f"{name}: int data (bytes(8) would be zeros)", lambda fn=fn: fn(8, b""), TypeError),
            (f"{name}: list data", lambda fn=fn: fn([1, 2, 3], b""), TypeError),
            (f"{name}: None key", lambda fn=fn: fn(b"abcdefgh", None), TypeError),
            (f"{name}: str key", lambda fn=fn: fn(b"abcdefgh", "key"), TypeError),
        ]
        for n in BAD_LENGTHS:
            cases.append((f"{name}: {n} bytes of data", lambda fn=fn, n=n: fn(huge(n), b""), OverflowError))
        cases.append((f"{name}: a key of 2^31 bytes", lambda fn=fn: fn(b"abcdefgh", huge(2**31)), OverflowError))
        cases.append((f"{name}: a key of 2^32 + 8 bytes", lambda fn=fn: fn(b"abcdefgh", huge(2**32 + 8)), OverflowError))
    cases += [
        ("digest: a shorter than b + c", lambda: zelmari.digest(b"a", b"b", b"c"), ValueError),
        ("digest: a longer than b + c", lambda: zelmari.digest(b"abc", b"b", b"c"), ValueError),
        ("digest: None", lambda: zelmari.digest(None, b"", b""), TypeError),
        ("digest: str", lambda: zelmari.digest("ab", "c", "d"), TypeError),
        # Each alone fits an int32, their sum does not.
        ("digest: lengths adding past 2^31 - 1",
         lambda: zelmari.digest(huge(2**30), huge(2**30 - 8), huge(8)), OverflowError),
        # 2^32 + 2 wraps to 2, 2^32 + 1 to 1: a wrapping binding would pass them.
        ("digest: lengths that wrap to 2 = 1 + 1",
         lambda: zelmari.digest(huge(2**32 + 2), huge(2**32 + 1), huge(1)), OverflowError),
    ]
    return cases


def test_bad_calls_raise_before_the_library_is_called():
    whole = _Huge(2**32 + 8)
    try:
        def huge(n):
            whole.slices.append(whole.view[:n])
            return whole.slices[-1]
        for name, call, wanted in bad_calls(huge):
            with pytest.raises(Exception) as raised:
                call()
            assert raised.type is wanted, f"{name}: wanted {wanted.__name__} got {raised.type.__name__}: {raised.value}"
    finally:
        whole.close()


def test_threads_never_see_a_refusal():
    # Without the module's lock, calls of four threads overlap and the library
    # refuses most of them; with it, every call is done and right.
    data = pattern(8 * 300, 9)  # past every many-block threshold
    key = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    want = zelmari.encrypt(data, key)
    errors = []
    start = threading.Barrier(4, timeout=60)

    def work(seed):
        start.wait()
        for i in range(300):
            n = 8 * (1 + (seed * 31 + i * 7) % 300)
            try:
                got = zelmari.encrypt(data[:n], key)
                if got != want[:n]:
                    errors.append(f"thread {seed}, call {i}: wrong bytes for {n}")
                if zelmari.decrypt(got, key) != data[:n]:
                    errors.append(f"thread {seed}, call {i}: decrypt wrong for {n}")
            except zelmari.Error as e:
                errors.append(f"thread {seed}, call {i}: {e}")

    threads = [threading.Thread(target=work, args=(s,)) for s in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread did not finish"
    assert errors == []


def run_child(code, env_changes, cwd=None):
    """Runs `code` in a fresh interpreter (the library is loaded once per process)."""
    env = dict(os.environ)
    env.pop("ZELMARI_LIBRARY", None)
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


@pytest.mark.skipif(not REFUSING, reason="no refusing library (ZELMARI_REFUSING_LIBRARY)")
def test_a_refusal_raises_error():
    code = """
import zelmari
calls = [("encrypt", lambda: zelmari.encrypt(b"abc", b"")), ("decrypt", lambda: zelmari.decrypt(b"abcdefgh", b"k")),
         ("digest", lambda: zelmari.digest(b"ab", b"c", b"d")), ("value_a", zelmari.value_a), ("value_b", zelmari.value_b)]
for name, call in calls:
    try:
        got = call()
    except zelmari.Error:
        print(name, "raised")
    else:
        print(name, "returned", got.hex())
"""
    done = run_child(code, {"ZELMARI_LIBRARY": REFUSING, "PYTHONPATH": PACKAGE_ROOT})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:5] == [f"{n} raised" for n in ("encrypt", "decrypt", "digest", "value_a", "value_b")], done.stdout


def test_library_lookup(tmp_path):
    probe = "import zelmari; print(zelmari.library_path()); print(zelmari.encrypt(b'abcdefgh', b'').hex())"
    libdir = os.path.dirname(LIBRARY)

    # Beside the package, when ZELMARI_LIBRARY is unset.
    shutil.copytree(os.path.join(PACKAGE_ROOT, "zelmari"), tmp_path / "zelmari",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(LIBRARY, tmp_path / "zelmari" / "libzelmari.so.1")
    done = run_child(probe, {"PYTHONPATH": str(tmp_path), "LD_LIBRARY_PATH": ""})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(tmp_path / "zelmari" / "libzelmari.so.1"), "7c748c2b3cf46d48"]

    # ZELMARI_LIBRARY wins over the copy beside the package.
    if REFUSING:
        done = run_child("import zelmari; print(zelmari.library_path())",
                         {"PYTHONPATH": str(tmp_path), "ZELMARI_LIBRARY": REFUSING})
        assert done.stdout.split() == [REFUSING], done.stderr

    # Else the platform's name, through the loader's path.
    done = run_child(probe, {"PYTHONPATH": PACKAGE_ROOT, "LD_LIBRARY_PATH": libdir})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["libzelmari.so.1", "7c748c2b3cf46d48"]

    # A ZELMARI_LIBRARY that names no library is an error naming it, not a fall-back.
    missing = str(tmp_path / "no-such-library.so")
    done = run_child("import zelmari\ntry:\n zelmari.value_a()\nexcept OSError as e:\n print(e)",
                     {"PYTHONPATH": str(tmp_path), "ZELMARI_LIBRARY": missing, "LD_LIBRARY_PATH": libdir})
    assert done.returncode == 0, done.stderr
    assert "ZELMARI_LIBRARY=" + missing in done.stdout


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_child_forked_while_a_call_runs_can_call():
    # The forking thread holds the module's lock as a thread inside a call
    # would; the child must not wait for a thread it does not have. The
    # alarm only ends a child that hangs.
    code = """
import os, signal, zelmari
zelmari.encrypt(b"abcdefgh", b"")
with zelmari._cipher_lock:
    pid = os.fork()
    if pid == 0:
        signal.alarm(30)
        os._exit(0 if zelmari.encrypt(b"abcdefgh", b"").hex() == "7c748c2b3cf46d48" else 1)
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""
    done = run_child(code, {"ZELMARI_LIBRARY": LIBRARY, "PYTHONPATH": PACKAGE_ROOT})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0"], f"the child's exit: {done.stdout} {done.stderr}"


def test_a_library_without_the_exports_is_named():
    libc = ctypes.util.find_library("c")
    if not libc:
        pytest.skip("no C library to load by name")
    done = run_child("import zelmari\ntry:\n zelmari.value_a()\nexcept OSError as e:\n print(e)",
                     {"ZELMARI_LIBRARY": libc, "PYTHONPATH": PACKAGE_ROOT})
    assert done.returncode == 0, done.stderr
    assert f"ZELMARI_LIBRARY={libc} is not the zelmari library" in done.stdout, done.stdout


def test_a_library_not_found_says_where_to_put_it(tmp_path):
    code = "import zelmari\ntry:\n zelmari.value_a()\nexcept OSError as e:\n print(e)\nelse:\n print('loaded')"
    done = run_child(code, {"PYTHONPATH": PACKAGE_ROOT, "LD_LIBRARY_PATH": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "loaded":
        pytest.skip("the system's loader finds an installed library")
    assert "cannot load the library (libzelmari.so.1)" in done.stdout, done.stdout
    assert "set ZELMARI_LIBRARY to its path" in done.stdout, done.stdout


def test_typed_package():
    assert os.path.isfile(os.path.join(PACKAGE_ROOT, "zelmari", "py.typed"))
    assert zelmari.encrypt.__annotations__["return"] in (bytes, "bytes")
