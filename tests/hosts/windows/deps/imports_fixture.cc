// A program that imports a DLL of its own beside it, which the system-import
// check must refuse by name (built twice: as that DLL and as the program).
#ifdef KOVRA_IMPORTS_FIXTURE_DLL
extern "C" __declspec(dllexport) int kovra_imports_fixture_value() { return 7; }
#else
extern "C" __declspec(dllimport) int kovra_imports_fixture_value();
int main() { return kovra_imports_fixture_value() == 7 ? 0 : 1; }
#endif
