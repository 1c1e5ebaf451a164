/* Only the set-up and the description: no entry, so it is not kept. */
#include <stdio.h>
int NMC_Setup(char* t1, char* t2, char* out, int size) { return 0; }
void NMC_GetPluginDescription(char* out, int size) { snprintf(out, (size_t)size + 1, "no entries"); }
