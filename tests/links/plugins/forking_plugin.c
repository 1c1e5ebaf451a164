/* A plug-in that starts a process of its own. Its pre-check hook forks a
   child that writes its id to the file named by the second text and then
   waits for ever; the hook answers at once. Built with END_AT_LOAD, the
   library ends the process that loads it. */
#include <stdio.h>
#include <unistd.h>

#ifdef END_AT_LOAD
__attribute__((constructor)) static void EndAtLoad(void) {
    _exit(0);
}
#endif

void NMC_GetPluginDescription(char* out, int size) {
    snprintf(out, (size_t)size + 1, "Forking plug-in");
}

int NMC_PreCheck(char* t1, char* t2, char* out, int size) {
    if (!t1 || !t2) {
        snprintf(out, (size_t)size + 1, "forks");
        return 0;
    }
    const pid_t child = fork();
    if (child == 0) {
        char part[4096];
        snprintf(part, sizeof part, "%s.part", t2);
        FILE* f = fopen(part, "w");
        if (f) {
            fprintf(f, "%d", (int)getpid());
            fclose(f);
            rename(part, t2);
        }
        for (;;) pause();
    }
    snprintf(out, (size_t)size + 1, "forked");
    return child > 0;
}
