// Run with no library to be found: the first use of the binding must fail with a
// DllNotFoundException that names this process's architecture and keeps the loader's own
// exception. Exit code 0 when it does.
using System;
using Orvane;

static class LoadFailureTest
{
    static int Main()
    {
        try
        {
            Console.WriteLine("loaded " + Library.Version);
            return 1;
        }
        catch (TypeInitializationException e)
        {
            var failure = e.InnerException as DllNotFoundException;
            string bits = (IntPtr.Size * 8) + "-bit";
            bool ok = failure != null && failure.Message.Contains("into this " + bits + " process") &&
                      failure.Message.Contains("needs the " + bits + " library") &&
                      failure.InnerException is DllNotFoundException;
            Console.WriteLine((ok ? "ok: " : "FAIL: ") + (failure ?? e.InnerException ?? e).Message);
            return ok ? 0 : 1;
        }
    }
}
