/* A plug-in that does not come back. Its pre-check hook first leaves an
   empty file at the path it gets as its second text (so a test knows the
   call is inside), then waits for ever. Built with BLOCK_DESCRIPTION, its
   description query at load waits for ever instead. Its post-check hook
   answers. */
#include <stdio.h>
#include <unistd.h>

static void Forever(void) {
    for (;;) pause();
}

void NMC_GetPluginDescription(char* out, int size) {
#ifdef BLOCK_DESCRIPTION
    Forever();
#endif
    snprintf(out, (size_t)size + 1, "Blocking plug-in");
}

int NMC_PreCheck(char* t1, char* t2, char* out, int size) {
    if (!t1 || !t2) {
        snprintf(out, (size_t)size + 1, "waits");
        return 0;
    }
    FILE* f = fopen(t2, "w");
    if (f) fclose(f);
    Forever();
    return 0;
}

int NMC_PostCheck(char* t1, char* t2, char* out, int size) {
    snprintf(out, (size_t)size + 1, "%s", (t1 && t2) ? "post ok" : "answers");
    return 0;
}
