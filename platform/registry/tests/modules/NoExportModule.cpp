// A module for the tests with nothing to call: loading it works, finding an export does not.
namespace {
int unused = 0;
}
int* NoExportModuleData() { return &unused; }
