/* A well-behaved plug-in: answers every call with what it was given. */
#include <stdio.h>
#include <string.h>

static int Answer(char* out, int size, const char* text) {
    snprintf(out, (size_t)size + 1, "%s", text);
    return 0;
}

/* Description (text1 null) and caption (text2 null) queries, else the answer. */
static int Entry(const char* name, char* t1, char* t2, char* out, int size) {
    char buf[512];
    if (!t1) snprintf(buf, sizeof buf, "describes %s", name);
    else if (!t2) snprintf(buf, sizeof buf, "caption %s", name);
    else {
        snprintf(buf, sizeof buf, "%s:%s|%s", name, t1, t2);
        t1[0] = '#'; /* the copy is this call's own */
    }
    return Answer(out, size, buf);
}

#ifndef NO_SETUP
int NMC_Setup(char* t1, char* t2, char* out, int size) {
    Answer(out, size, "setup done, thank you");
    return 42;
}
#endif
int NMC_GetPluginVersion(int* a, int* b) { *a = 1; *b = 2; return 7; }
int NMC_GetPluginAPIVersion(void) { return 2; }
void NMC_GetPluginDescription(char* out, int size) { Answer(out, size, "Good plug-in"); }
int NMC_PreCheck(char* t1, char* t2, char* out, int size) { return Entry("PreCheck", t1, t2, out, size); }
/* Writes nothing into its answer. */
int NMC_PostCheck(char* t1, char* t2, char* out, int size) { return t1 && t2 ? 0 : Entry("PostCheck", t1, t2, out, size); }
/* Fills its whole buffer and one byte more, leaving no zero byte. */
int NMC_PreHunt(char* t1, char* t2, char* out, int size) {
    if (!t1 || !t2) return Entry("PreHunt", t1, t2, out, size);
    memset(out, 'y', (size_t)size + 1);
    return 0;
}
int NMC_Context3(char* t1, char* t2, char* out, int size) { return Entry("Context3", t1, t2, out, size); }
int NMC_Tool1(char* t1, char* t2, char* out, int size) { return Entry("Tool1", t1, t2, out, size); }
