package orvane.test;

import com.zela.pkcs11.cryptolib;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.Base64;
import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;

// Drives libZELACrypto through its native methods and prints key=value lines
// for the test that started it. Characters outside ASCII are printed as
// \\uXXXX so that the output does not depend on the JVM's console charset.
//
//   JniDriver <library> <scenario> [arguments]
public final class JniDriver {
    // A common name with Chinese and a character beyond U+FFFF.
    static final String COMMON_NAME = "\u738b\u5c0f\u660e\uD83D\uDE00";
    // Signed data: Chinese, "&", "+" and an emoji.
    static final String SIGNED_TEXT = "\u7c3d\u7ae0 &+\uD83D\uDE00 data";
    static final String TDES_KEY = "0123456789abcdefFEDCBA98";

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        switch (args[1]) {
            case "token": token(args[2], args[3]); break;
            case "request": request(args[2]); break;
            case "import": importCert(args[2], args[3]); break;
            case "pkcs12": pkcs12(); break;
            case "sweep": sweep(args[2]); break;
            case "threads": threads(); break;
            case "memory": memory(args[2], Integer.parseInt(args[3])); break;
            case "hooks": hooks(); break;
            case "bench": bench(args[2], args[3]); break;
            default: throw new IllegalArgumentException(args[1]);
        }
        out("done", "1");
    }

    static String escaped(String value) {
        if (value == null)
            return "<null>";
        StringBuilder text = new StringBuilder();
        for (char c : value.toCharArray()) {
            if (c >= 0x20 && c < 0x7F && c != '\\')
                text.append(c);
            else
                text.append(String.format("\\u%04x", (int) c));
        }
        return text.toString();
    }

    static void out(String key, Object value) {
        System.out.println(key + "=" + (value instanceof String || value == null
                ? escaped((String) value) : String.valueOf(value)));
    }

    // A call's code and the library's message for it.
    static void result(String key, int code) {
        out(key, code + "|" + escaped(cryptolib.GetErrorMsg()));
    }

    static void openToken(String modules, String pin) {
        result("settype", cryptolib.SetTokenType(2, modules));
        out("status", cryptolib.GetCardStatus());
        result("login", cryptolib.Login(pin));
    }

    static void token(String modules, String pin) {
        out("version", cryptolib.GetVersion());
        out("verified_content_initial", cryptolib.GetVerifiedContent());
        result("sym_noinit", cryptolib.SymEncrypt(TDES_KEY, "abc"));

        result("settype", cryptolib.SetTokenType(2, modules));
        result("login_noslot", cryptolib.Login(pin));
        out("status", cryptolib.GetCardStatus());
        out("cardtype", cryptolib.GetCardType());
        result("login_empty", cryptolib.Login(""));
        result("login_null", cryptolib.Login(null));
        result("login_wrong", cryptolib.Login("999999"));
        result("login", cryptolib.Login(pin));

        result("select", cryptolib.SelectCert(1));
        out("cert_count", cryptolib.GetCardCertCount());
        out("cert_b64", cryptolib.GetSelectedCertB64());
        out("cert_serial", cryptolib.GetSelectedCertSerial());
        out("cert_finger", cryptolib.GetSelectedCertFinger());
        out("cert_not_after", cryptolib.GetSelectedCertNotAfter());
        out("cert_cn", cryptolib.GetSelectedCertCN());
        out("cert_cn_equal", COMMON_NAME.equals(cryptolib.GetSelectedCertCN()));

        result("pkcs7", cryptolib.SignPKCS7(SIGNED_TEXT));
        String pkcs7 = cryptolib.GetPKCS7Data();
        out("pkcs7_data", pkcs7);
        result("verify", cryptolib.VerifyPKCS7(pkcs7));
        out("verified_content", cryptolib.GetVerifiedContent());
        out("verified_cert_equal",
            cryptolib.GetSelectedCertB64().equals(cryptolib.GetVerifiedCertB64()));
        out("verified_serial", cryptolib.GetVerifiedCertSerial());
        result("verify_bad", cryptolib.VerifyPKCS7("bm90IGEgbWVzc2FnZQ=="));

        result("pkcs1", cryptolib.SignPKCS1("abc"));
        out("pkcs1_data", cryptolib.GetPKCS1Data());
        result("pkcs1_empty", cryptolib.SignPKCS1(""));

        result("hash1", cryptolib.Hash("abc", 1));
        out("hash1_data", cryptolib.GetHashedData());
        result("hash2", cryptolib.Hash("abc", 2));
        out("hash2_data", cryptolib.GetHashedData());
        result("hash_nul", cryptolib.Hash("a\u0000b", 2));
        out("hash_nul_data", cryptolib.GetHashedData());
        result("hash_empty", cryptolib.Hash("", 2));
        result("hash_null", cryptolib.Hash(null, 2));
        out("hash_file", cryptolib.HashFile("/nonexistent", 1));

        result("sym_enc", cryptolib.SymEncrypt(TDES_KEY, SIGNED_TEXT));
        String encrypted = cryptolib.GetSymEncryptedData();
        out("sym_enc_data", encrypted);
        result("sym_dec", cryptolib.SymDecrypt(TDES_KEY, encrypted));
        out("sym_dec_data", cryptolib.GetSymDecryptedData());
        result("sym_short_key", cryptolib.SymEncrypt(TDES_KEY.substring(1), "abc"));
        result("sym_short_dec", cryptolib.SymDecrypt(TDES_KEY.substring(1), encrypted));
        // A longer key uses its first 24 bytes.
        result("sym_long_key", cryptolib.SymEncrypt(TDES_KEY + "tail", SIGNED_TEXT));
        out("sym_long_equal", encrypted.equals(cryptolib.GetSymEncryptedData()));

        result("cert_encrypt",
               cryptolib.CertEncrypt(cryptolib.GetSelectedCertB64(), SIGNED_TEXT));
        out("cert_encrypt_data", cryptolib.GetCertEncryptedData());

        result("card_info", cryptolib.GetZELAPKICardInfo());
        out("card_no", cryptolib.GetGPKICardNo());

        result("change_pin", cryptolib.ChangePIN(pin, "4321"));
        result("logout", cryptolib.Logout());
        result("login_after_logout", cryptolib.Login("4321"));
        out("status_again", cryptolib.GetCardStatus());
        result("login_old_pin", cryptolib.Login(pin));
        result("login_new_pin", cryptolib.Login("4321"));
        out("error_code", cryptolib.GetErrorCode());
        // The program ends logged in, without Logout.
    }

    static void request(String modules) {
        openToken(modules, "1234");
        result("request", cryptolib.MakePKCS10(1, 1024, "JNI \u7533\u8acb"));
        out("csr", cryptolib.GetBase64CSR());
        out("mac", cryptolib.GetBase64MAC());
    }

    static void importCert(String modules, String certificate) {
        openToken(modules, "1234");
        result("import", cryptolib.ImportCert(certificate, ""));
        result("select", cryptolib.SelectCert(1));
        out("cert_b64", cryptolib.GetSelectedCertB64());
    }

    static void pkcs12() {
        result("settype", cryptolib.SetTokenType(1, ""));
        out("status", cryptolib.GetCardStatus());
        result("login", cryptolib.Login("password"));
        result("pkcs7", cryptolib.SignPKCS7("abc"));
    }

    // Every native method with null and with "" for each String, 0 for ints.
    static void sweepOnce(String pass) throws Exception {
        int called = 0;
        for (Method method : cryptolib.class.getDeclaredMethods()) {
            if (!Modifier.isNative(method.getModifiers()))
                continue;
            for (String text : new String[] {null, ""}) {
                Class<?>[] types = method.getParameterTypes();
                Object[] values = new Object[types.length];
                for (int i = 0; i < types.length; ++i)
                    values[i] = types[i] == int.class ? (Object) 0 : text;
                method.invoke(null, values);
            }
            ++called;
        }
        out("sweep_" + pass, called);
    }

    static void sweep(String modules) throws Exception {
        sweepOnce("fresh");
        openToken(modules, "1234");
        result("select", cryptolib.SelectCert(1));
        sweepOnce("open");
    }

    static String digest(String text) throws Exception {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_16LE);
        return Base64.getEncoder().encodeToString(
            MessageDigest.getInstance("SHA-256").digest(bytes));
    }

    // Eight threads hash and read back without serialising: every digest read
    // must be one of the eight whole digests.
    static void threads() throws Exception {
        final int threads = 8;
        final Set<String> digests = new HashSet<>();
        for (int t = 0; t < threads; ++t)
            digests.add(digest("thread " + t + " \u96dc\u6e4a"));
        final AtomicInteger wrong = new AtomicInteger();
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; ++t) {
            final String text = "thread " + t + " \u96dc\u6e4a";
            workers[t] = new Thread(() -> {
                for (int i = 0; i < 5000; ++i) {
                    if (cryptolib.Hash(text, 2) != 0
                        || !digests.contains(cryptolib.GetHashedData()))
                        wrong.incrementAndGet();
                }
            });
            workers[t].start();
        }
        for (Thread worker : workers)
            worker.join();
        out("threads_wrong", wrong.get());
    }

    static long residentKb() throws Exception {
        for (String line : java.nio.file.Files.readAllLines(
                 java.nio.file.Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:"))
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IllegalStateException("no VmRSS");
    }

    static int memoryRounds(int rounds) {
        int failed = 0;
        for (int i = 0; i < rounds; ++i) {
            if (cryptolib.GetGPKICardNo() == null)
                ++failed;
            if (cryptolib.Hash("round " + (i % 97), 2) != 0 || cryptolib.GetHashedData() == null)
                ++failed;
        }
        return failed;
    }

    static void memory(String modules, int rounds) throws Exception {
        openToken(modules, "1234");
        out("cardtype", cryptolib.GetCardType());
        out("card_no", cryptolib.GetGPKICardNo());
        memoryRounds(rounds / 4);
        System.gc();
        long before = residentKb();
        int failed = memoryRounds(rounds);
        System.gc();
        long after = residentKb();
        out("memory_failed", failed);
        out("rss_before_kb", before);
        out("rss_after_kb", after);
    }

    interface Call {
        int run();
    }

    // Median time of one call in nanoseconds, after a warm-up.
    static long medianNanos(Call call, int warmUp, int samples) {
        for (int i = 0; i < warmUp; ++i)
            call.run();
        long[] times = new long[samples];
        for (int i = 0; i < samples; ++i) {
            long start = System.nanoTime();
            if (call.run() != 0)
                throw new IllegalStateException("call failed: " + cryptolib.GetErrorMsg());
            times[i] = System.nanoTime() - start;
        }
        Arrays.sort(times);
        return times[samples / 2];
    }

    // The bridge's cost on 1 KiB strings (2 KiB of UTF-16LE) for the
    // benchmark program, which times the same library calls from C.
    static void bench(String modules, String pin) {
        openToken(modules, pin);
        result("select", cryptolib.SelectCert(1));
        StringBuilder text = new StringBuilder();
        while (text.length() < 1024)
            text.append("0123456789abcdef");
        final String data = text.toString();
        out("sign_pkcs1_ns", medianNanos(() -> cryptolib.SignPKCS1(data), 30, 200));
        out("hash_ns", medianNanos(() -> cryptolib.Hash(data, 2), 20000, 20000));
    }

    static void hooks() {
        for (int kind = 0; kind < 3; ++kind) {
            EntryHooks.throwInNextEntry(kind);
            out("hook_hash_" + kind, cryptolib.Hash("abc", 2));
            EntryHooks.throwInNextEntry(kind);
            out("hook_version_" + kind, cryptolib.GetVersion());
            EntryHooks.throwInNextEntry(kind);
            out("hook_login_" + kind, cryptolib.Login("1234"));
        }
        out("after_version", cryptolib.GetVersion());
        out("after_hash", cryptolib.Hash("abc", 2));
    }
}
