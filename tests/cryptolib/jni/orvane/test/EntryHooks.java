package orvane.test;

// The test build's hook: the next native method body on this thread throws
// (0 out of memory, 1 bad argument, 2 any other exception).
public class EntryHooks {
    public static native void throwInNextEntry(int kind);
}
