using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Tessor.Net")]
[assembly: AssemblyVersion("1.0.0.28")]
[assembly: AssemblyFileVersion("1.0.0.28")]
// The tests count the controls the wrapper still tracks (finalizer release).
[assembly: InternalsVisibleTo("WrapperTests")]
