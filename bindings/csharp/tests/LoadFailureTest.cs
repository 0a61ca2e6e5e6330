// Run with no library to be found: the first use of the binding must fail with a
// DllNotFoundException that names this process's architecture and the library of this system
// (no Windows file on Linux), and keeps the loader's own exception. Exit code 0 when it does.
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
            bool linux = Environment.OSVersion.Platform == PlatformID.Unix;
            string message = failure != null ? failure.Message : "";
            bool ok = message.Contains("into this " + bits + " process") &&
                      message.Contains("needs the " + bits + " library") &&
                      failure.InnerException is DllNotFoundException &&
                      (linux ? message.Contains("libOrvaneSDK.so.1") && !message.Contains("Windows") &&
                                   !message.Contains("win32") && !message.Contains("win64") &&
                                   !message.Contains("\\")
                             : message.Contains("OrvaneSDK.dll") && !message.Contains(".so"));
            Console.WriteLine((ok ? "ok: " : "FAIL: ") + (failure ?? e.InnerException ?? e).Message);
            return ok ? 0 : 1;
        }
    }
}
