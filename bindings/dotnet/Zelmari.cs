// Zelmari.Net.dll: the zelmari library for .NET and Mono hosts.
//
// Zelmari.Native holds the raw declarations of the five exports (cdecl, as
// the library is built); Zelmari.Cipher wraps them: it pads the data to
// whole 8-byte blocks with zero bytes, returns whole blocks, checks every
// length before the library is called, throws ZelmariException on a refusal
// and runs one Encrypt/Decrypt at a time, so that the library's refusal of
// an overlapping call never reaches the threads of this process through it.
// "zelmari" finds zelmari.dll on Windows (of the process's word size) and
// libzelmari.so on Linux.
using System;
using System.Runtime.InteropServices;

[assembly: System.Reflection.AssemblyTitle("zelmari for .NET")]
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]

namespace Zelmari
{
    public static class Native
    {
        public const string Library = "zelmari";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int func1(byte[] output, byte[] input, int length, byte[] key, int keyLength);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int func2(byte[] output, byte[] input, int length, byte[] key, int keyLength);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int func3(byte[] output, byte[] a, int aLength, byte[] b, int bLength, byte[] c, int cLength);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int func4(byte[] output);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int func5(byte[] output);
    }

    /// <summary>The library refused a call that passed the checks of Cipher.</summary>
    public class ZelmariException : Exception
    {
        public ZelmariException(string message) : base(message) { }
    }

    public static class Cipher
    {
        public const int BlockSize = 8;
        /// <summary>The longest data Encrypt and Decrypt take: its rounding to whole blocks stays an int.</summary>
        public const int MaxLength = int.MaxValue - 7;

        static readonly object CipherLock = new object();

        /// <summary>Encrypts data under key, block by block. The data is padded with zero bytes to
        /// whole 8-byte blocks and the result has that many bytes. Keys of 0 to 8 bytes run single
        /// mode, longer keys two-key triple mode. Throws ArgumentNullException for a null array,
        /// ArgumentException for empty data, ZelmariException when the library refuses.</summary>
        public static byte[] Encrypt(byte[] data, byte[] key)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Run(data, 0, data.Length, key, false);
        }

        /// <summary>Encrypts data[offset .. offset + count) as Encrypt(byte[], byte[]) does.
        /// Throws ArgumentOutOfRangeException for a negative offset or count and
        /// ArgumentException when the range passes the end of data or is empty.</summary>
        public static byte[] Encrypt(byte[] data, int offset, int count, byte[] key)
        {
            return Run(data, offset, count, key, false);
        }

        /// <summary>Decrypts, the inverse of Encrypt; padded and checked the same way.</summary>
        public static byte[] Decrypt(byte[] data, byte[] key)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Run(data, 0, data.Length, key, true);
        }

        /// <summary>Decrypts data[offset .. offset + count), checked as Encrypt's overload.</summary>
        public static byte[] Decrypt(byte[] data, int offset, int count, byte[] key)
        {
            return Run(data, offset, count, key, true);
        }

        /// <summary>The 8-byte digest of a, b and c; a.Length must equal b.Length + c.Length.
        /// Throws ArgumentException when it does not, ArgumentOutOfRangeException when the three
        /// add up past int.MaxValue, ZelmariException when the library refuses.</summary>
        public static byte[] Digest(byte[] a, byte[] b, byte[] c)
        {
            if (a == null) throw new ArgumentNullException("a");
            if (b == null) throw new ArgumentNullException("b");
            if (c == null) throw new ArgumentNullException("c");
            long total = (long)a.Length + b.Length + c.Length;
            if (total > int.MaxValue)
                throw new ArgumentOutOfRangeException("a", "a, b and c hold " + total + " bytes; the library takes at most " + int.MaxValue);
            if ((long)a.Length != (long)b.Length + c.Length)
                throw new ArgumentException("a.Length must be b.Length + c.Length: " + a.Length + " != " + b.Length + " + " + c.Length, "a");
            var output = new byte[8];
            // An empty .NET array may be marshalled as a null pointer; the library needs
            // a pointer only with a length above 0, but one byte costs nothing.
            int done;
            try { done = Native.func3(output, NonEmpty(a), a.Length, NonEmpty(b), b.Length, NonEmpty(c), c.Length); }
            catch (DllNotFoundException e) { throw NotFound(e); }
            if (done != 1) throw new ZelmariException("func3 refused the digest");
            return output;
        }

        /// <summary>The library's fixed 8-byte value A.</summary>
        public static byte[] ValueA()
        {
            var output = new byte[8];
            int done;
            try { done = Native.func4(output); }
            catch (DllNotFoundException e) { throw NotFound(e); }
            if (done != 1) throw new ZelmariException("func4 refused");
            return output;
        }

        /// <summary>The library's fixed 8-byte value B.</summary>
        public static byte[] ValueB()
        {
            var output = new byte[8];
            int done;
            try { done = Native.func5(output); }
            catch (DllNotFoundException e) { throw NotFound(e); }
            if (done != 1) throw new ZelmariException("func5 refused");
            return output;
        }

        // The runtime's own message names no file and no place; this one
        // says what to put where. The type stays, for callers that catch it.
        static DllNotFoundException NotFound(DllNotFoundException e)
        {
            return new DllNotFoundException("zelmari: the native library cannot be loaded; keep zelmari.dll " +
                "(of the process's word size) beside the program on Windows, or libzelmari.so on the " +
                "loader's path on Linux (the libzelmari-dev package installs it; or set LD_LIBRARY_PATH)", e);
        }

        static byte[] NonEmpty(byte[] bytes)
        {
            return bytes.Length > 0 ? bytes : new byte[1];
        }

        static byte[] Run(byte[] data, int offset, int count, byte[] key, bool decrypt)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (key == null) throw new ArgumentNullException("key");
            if (offset < 0) throw new ArgumentOutOfRangeException("offset", "offset is negative: " + offset);
            if (count < 0) throw new ArgumentOutOfRangeException("count", "count is negative: " + count);
            // In long, so that offset + count cannot wrap past int.MaxValue.
            if ((long)offset + count > data.Length)
                throw new ArgumentException("offset + count (" + ((long)offset + count) + ") passes the end of data (" + data.Length + ")");
            if (count == 0) throw new ArgumentException("no data: the cipher needs at least one byte", "count");
            if (count > MaxLength) throw new ArgumentOutOfRangeException("count", "count " + count + " is over " + MaxLength);
            int rounded = (int)(((long)count + BlockSize - 1) / BlockSize * BlockSize);
            // The library reads whole blocks: the data, zero-padded, in a buffer of its own.
            var input = new byte[rounded];
            Buffer.BlockCopy(data, offset, input, 0, count);
            var output = new byte[rounded];
            var keyBytes = NonEmpty(key);
            int done;
            try
            {
                lock (CipherLock)
                {
                    done = decrypt ? Native.func2(output, input, rounded, keyBytes, key.Length)
                                   : Native.func1(output, input, rounded, keyBytes, key.Length);
                }
            }
            catch (DllNotFoundException e) { throw NotFound(e); }
            if (done != 1)
                throw new ZelmariException((decrypt ? "func2" : "func1") + " refused " + rounded +
                    " bytes (another call into the library from outside this class may be running)");
            return output;
        }
    }
}
