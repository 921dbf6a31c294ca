// Zelmari.Net.dll against the built library, under Mono.
//   ZelmariTest.exe VALUE_A VALUE_B     the real library: every check
//   ZelmariTest.exe --refusing          a library that refuses every call
//   ZelmariTest.exe --missing           no library to be found
// Prints each failure with its case, wanted and got; exits 1 on any.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using Zelmari;

static class ZelmariTest
{
    static int passed, failed;

    static string Hex(byte[] bytes) => bytes == null ? "(null)" : BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();

    static byte[] FromHex(string hex)
    {
        var bytes = new byte[hex.Length / 2];
        for (int i = 0; i < bytes.Length; i++) bytes[i] = Convert.ToByte(hex.Substring(2 * i, 2), 16);
        return bytes;
    }

    static void Same(string what, string wanted, string got)
    {
        if (wanted == got) { passed++; return; }
        failed++;
        Console.WriteLine("FAIL: " + what + "\n  wanted: " + wanted + "\n  got:    " + got);
    }

    // Deterministic bytes, different for every seed.
    static byte[] Pattern(int n, uint seed)
    {
        var bytes = new byte[n];
        uint x = unchecked(seed * 2654435761u + 1);
        for (int i = 0; i < n; i++) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; bytes[i] = (byte)(x >> 24); }
        return bytes;
    }

    // name, key, plain, cipher (hex): the README's answers and the library's own tests'.
    static readonly string[][] KnownAnswers = {
        new[] {"empty key, zero block", "", "0000000000000000", "acec93d9a7c03c98"},
        new[] {"empty key, abcdefgh", "", "6162636465666768", "7c748c2b3cf46d48"},
        new[] {"eight zero key bytes", "0000000000000000", "0000000000000000", "acec93d9a7c03c98"},
        new[] {"single, 01 23 .. ef", "0123456789abcdef", "6162636465666768", "4e2abd2b8bae142c"},
        new[] {"single, 13 34 .. f1", "133457799bbcdff1", "0123456789abcdef", "d172a2135bdccb97"},
        new[] {"triple, 16 bytes 00 .. 0f", "000102030405060708090a0b0c0d0e0f", "6162636465666768", "453da9b3ccb8a8e3"},
        new[] {"triple, 15 bytes 01 .. 0f", "0102030405060708090a0b0c0d0e0f", "6162636465666768", "3fe5612ddbe9f2e5"},
    };

    static void KnownAnswersBothDirections()
    {
        foreach (var c in KnownAnswers)
        {
            byte[] key = FromHex(c[1]), plain = FromHex(c[2]), cipher = FromHex(c[3]);
            Same(c[0] + ": Encrypt", c[3], Hex(Cipher.Encrypt(plain, key)));
            Same(c[0] + ": Decrypt", c[2], Hex(Cipher.Decrypt(cipher, key)));
            // The same block in the middle of a larger array, through the offset overloads.
            var around = new byte[plain.Length + 7];
            for (int i = 0; i < around.Length; i++) around[i] = 0xC5;
            Buffer.BlockCopy(plain, 0, around, 3, plain.Length);
            Same(c[0] + ": Encrypt(data, 3, 8, key)", c[3], Hex(Cipher.Encrypt(around, 3, 8, key)));
            Buffer.BlockCopy(cipher, 0, around, 3, cipher.Length);
            Same(c[0] + ": Decrypt(data, 3, 8, key)", c[2], Hex(Cipher.Decrypt(around, 3, 8, key)));
            Same(c[0] + ": bytes around the range untouched", "c5c5c5" + c[3] + "c5c5c5c5", Hex(around));
        }
    }

    // 1 to 70 bytes, then block counts on both sides of every point where the
    // library changes how it works a call (the many-block engines from 37 to
    // 77 blocks, by processor, word size and key mode; batches of 128, 256, 512).
    static IEnumerable<int> Lengths()
    {
        for (int n = 1; n <= 70; n++) yield return n;
        var blocks = Enumerable.Range(35, 45).Concat(new[] {127, 128, 129, 255, 256, 257, 511, 512, 513, 1025});
        foreach (int b in blocks) { yield return 8 * b - 1; yield return 8 * b; }
    }

    static void LengthsPadWithZerosAndMatchBlockByBlock()
    {
        var data = Pattern(8 * 1025, 5);
        foreach (var keyHex in new[] {"", "0123456789abcdef", "000102030405060708090a0b0c0d0e0f"})
        {
            var key = FromHex(keyHex);
            var blocks = new List<byte[]>();
            for (int i = 0; i + 8 <= data.Length; i += 8) blocks.Add(Cipher.Encrypt(data, i, 8, key));
            foreach (int n in Lengths())
            {
                string what = n + " bytes, key '" + keyHex + "'";
                int rounded = (n + 7) / 8 * 8;
                var padded = new byte[rounded];
                Buffer.BlockCopy(data, 0, padded, 0, n);
                var wanted = blocks.Take(n / 8).SelectMany(b => b).ToList();
                if (n % 8 != 0) wanted.AddRange(Cipher.Encrypt(padded, rounded - 8, 8, key));
                var got = Cipher.Encrypt(data, 0, n, key);
                Same(what + ": Encrypt", Hex(wanted.ToArray()), Hex(got));
                Same(what + ": Decrypt", Hex(padded), Hex(Cipher.Decrypt(got, key)));
                Same(what + ": Encrypt(Decrypt)", Hex(padded), Hex(Cipher.Encrypt(Cipher.Decrypt(data, 0, n, key), key)));
            }
        }
    }

    static void DigestAndValues(string valueA, string valueB)
    {
        byte[] ab = {0x61, 0x62}, abc = {0x61, 0x62, 0x63}, c = {0x63}, d = {0x64}, none = new byte[0];
        Same("digest of nothing", "aaaaaaaaaaaaaaaa", Hex(Cipher.Digest(none, none, none)));
        Same("digest ab / c / d", "942f7a272bd6ce74", Hex(Cipher.Digest(ab, c, d)));
        Same("digest abc / empty / abc", "afca0964afca0964", Hex(Cipher.Digest(abc, none, abc)));
        Same("ValueA", valueA.ToLowerInvariant(), Hex(Cipher.ValueA()));
        Same("ValueB", valueB.ToLowerInvariant(), Hex(Cipher.ValueB()));
    }

    static void Throws(string what, Type wanted, Action call)
    {
        string got = "no exception";
        try { call(); }
        catch (Exception e) { got = e.GetType().FullName; }
        Same(what, wanted.FullName, got);
    }

    static void BadCalls()
    {
        byte[] eight = new byte[8], key = new byte[8], none = new byte[0];
        var outOfRange = typeof(ArgumentOutOfRangeException);
        var argument = typeof(ArgumentException);
        var nullArgument = typeof(ArgumentNullException);
        foreach (var decrypt in new[] {false, true})
        {
            string name = decrypt ? "Decrypt" : "Encrypt";
            Func<byte[], int, int, byte[], byte[]> ranged = decrypt ? (Func<byte[], int, int, byte[], byte[]>)Cipher.Decrypt : Cipher.Encrypt;
            Func<byte[], byte[], byte[]> whole = decrypt ? (Func<byte[], byte[], byte[]>)Cipher.Decrypt : Cipher.Encrypt;
            var cases = new List<Tuple<string, Type, Action>> {
                Tuple.Create("empty data", argument, (Action)(() => whole(none, key))),
                Tuple.Create("null data", nullArgument, (Action)(() => whole(null, key))),
                Tuple.Create("null key", nullArgument, (Action)(() => whole(eight, null))),
                Tuple.Create("null data, ranged", nullArgument, (Action)(() => ranged(null, 0, 8, key))),
                Tuple.Create("count 0", argument, (Action)(() => ranged(eight, 0, 0, key))),
                Tuple.Create("negative offset", outOfRange, (Action)(() => ranged(eight, -1, 8, key))),
                Tuple.Create("negative count", outOfRange, (Action)(() => ranged(eight, 0, -8, key))),
                Tuple.Create("count past the end", argument, (Action)(() => ranged(eight, 0, 9, key))),
                Tuple.Create("offset past the end", argument, (Action)(() => ranged(eight, 9, 0, key))),
                Tuple.Create("offset + count past the end", argument, (Action)(() => ranged(eight, 4, 5, key))),
                // In int arithmetic these sums wrap below the array's length.
                Tuple.Create("offset int.MaxValue, count 8", argument, (Action)(() => ranged(eight, int.MaxValue, 8, key))),
                Tuple.Create("offset 8, count int.MaxValue", argument, (Action)(() => ranged(eight, 8, int.MaxValue, key))),
            };
            foreach (var c in cases) Throws(name + ": " + c.Item1, c.Item2, c.Item3);
        }
        byte[] a = {1}, b = {2}, c2 = {3};
        Throws("Digest: a shorter than b + c", argument, () => Cipher.Digest(a, b, c2));
        Throws("Digest: a longer than b + c", argument, () => Cipher.Digest(new byte[3], b, c2));
        Throws("Digest: null a", nullArgument, () => Cipher.Digest(null, b, c2));
        Throws("Digest: null b", nullArgument, () => Cipher.Digest(a, null, none));
        Throws("Digest: null c", nullArgument, () => Cipher.Digest(a, none, null));
    }

    static void ThreadsNeverSeeARefusal()
    {
        // Without the class's lock the library refuses most overlapping calls.
        var data = Pattern(8 * 300, 9);
        var key = FromHex("000102030405060708090a0b0c0d0e0f");
        var want = Cipher.Encrypt(data, key);
        var errors = new List<string>();
        var threads = new List<Thread>();
        using (var start = new Barrier(4))
        {
            for (int t = 0; t < 4; t++)
            {
                int seed = t;
                var thread = new Thread(() => {
                    if (!start.SignalAndWait(TimeSpan.FromMinutes(1))) { lock (errors) errors.Add("thread " + seed + ": the others never started"); return; }
                    for (int i = 0; i < 300; i++)
                    {
                        int n = 8 * (1 + (seed * 31 + i * 7) % 300);
                        try
                        {
                            var got = Cipher.Encrypt(data, 0, n, key);
                            if (Hex(got) != Hex(want.Take(n).ToArray())) lock (errors) errors.Add("thread " + seed + ": wrong bytes for " + n);
                            if (Hex(Cipher.Decrypt(got, key)) != Hex(data.Take(n).ToArray())) lock (errors) errors.Add("thread " + seed + ": Decrypt wrong for " + n);
                        }
                        catch (ZelmariException e) { lock (errors) errors.Add("thread " + seed + ": " + e.Message); }
                    }
                });
                thread.Start();
                threads.Add(thread);
            }
            foreach (var thread in threads)
                if (!thread.Join(TimeSpan.FromMinutes(2))) errors.Add("a thread did not finish");
        }
        Same("threads: errors", "", string.Join("; ", errors.Take(5)));
    }

    static void Refusals()
    {
        var z = typeof(ZelmariException);
        byte[] eight = new byte[8], ab = {0x61, 0x62}, c = {0x63}, d = {0x64};
        Throws("Encrypt refused", z, () => Cipher.Encrypt(eight, eight));
        Throws("Decrypt refused", z, () => Cipher.Decrypt(eight, 0, 3, eight));
        Throws("Digest refused", z, () => Cipher.Digest(ab, c, d));
        Throws("ValueA refused", z, () => Cipher.ValueA());
        Throws("ValueB refused", z, () => Cipher.ValueB());
    }

    // Every call throws DllNotFoundException, with where the library goes.
    static void Missing()
    {
        byte[] eight = new byte[8], ab = {0x61, 0x62}, c = {0x63}, d = {0x64};
        try
        {
            Cipher.ValueA();
            Console.WriteLine("SKIP: the system's loader finds a library of its own");
            return;
        }
        catch (DllNotFoundException) { }
        string[] names = {"Encrypt", "Decrypt", "Digest", "ValueA", "ValueB"};
        Action[] calls = {
            () => Cipher.Encrypt(eight, eight), () => Cipher.Decrypt(eight, 0, 3, eight),
            () => Cipher.Digest(ab, c, d), () => Cipher.ValueA(), () => Cipher.ValueB(),
        };
        for (int i = 0; i < calls.Length; i++)
        {
            string got = "no exception";
            try { calls[i](); }
            catch (DllNotFoundException e) { got = e.Message.Contains("libzelmari.so on the loader's path") ? "told where" : e.Message; }
            catch (Exception e) { got = e.GetType().FullName; }
            Same(names[i] + " without the library", "told where", got);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "--refusing")
        {
            Refusals();
        }
        else if (args.Length == 1 && args[0] == "--missing")
        {
            Missing();
        }
        else if (args.Length == 2)
        {
            KnownAnswersBothDirections();
            LengthsPadWithZerosAndMatchBlockByBlock();
            DigestAndValues(args[0], args[1]);
            BadCalls();
            ThreadsNeverSeeARefusal();
        }
        else
        {
            Console.Error.WriteLine("usage: ZelmariTest.exe VALUE_A VALUE_B | --refusing | --missing");
            return 2;
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
