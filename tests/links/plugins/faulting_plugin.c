/* A plug-in that faults in its description, its post-check hook and its
   set-up; its pre-check hook answers. */
#include <stdio.h>
#include <string.h>

static void Fault(void) {
    volatile int* p = 0;
    *p = 1;
}

static int Texts(const char* name, char* t1, char* t2, char* out, int size) {
    snprintf(out, (size_t)size + 1, "%s %s", t1 ? "caption" : "describes", name);
    return 0;
}

int NMC_Setup(char* t1, char* t2, char* out, int size) { Fault(); return 1; }
void NMC_GetPluginDescription(char* out, int size) { Fault(); }
int NMC_PreCheck(char* t1, char* t2, char* out, int size) {
    if (!t1 || !t2) return Texts("PreCheck", t1, t2, out, size);
    printf("noise on standard output\n"); /* must not disturb the host */
    fflush(stdout);
    snprintf(out, (size_t)size + 1, "still here");
    return 0;
}
int NMC_PostCheck(char* t1, char* t2, char* out, int size) {
    if (!t1 || !t2) return Texts("PostCheck", t1, t2, out, size);
    Fault();
    return 0;
}
