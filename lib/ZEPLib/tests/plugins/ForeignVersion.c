/* A module whose version block has only a German translation. */
__attribute__((section(".zep_version"), used, aligned(1)))
static const char foreign_version_block[] =
    "FixedFileVersion=1.2.3.4\n"
    "FixedProductVersion=5.6.7.8\n"
    "Translation=040704B0\n"
    "040704B0\\CompanyName=Fremdfirma\n"
    "040704B0\\ProductName=Fremdprodukt\n";

int foreign_version_module_marker(void) { return 1; }
