// The library the dependent plug-in fixture imports from.
extern "C" __declspec(dllexport) int kovra_fixture_dep_value() { return 7; }
