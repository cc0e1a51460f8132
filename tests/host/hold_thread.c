/* Holds one thread of another process, and that thread alone, until its own standard input ends:
 * the host's tests make the host's watch thread run late. The thread is traced (ptrace) and kept
 * stopped, whatever its process does meanwhile (a stop and a continue of the whole process leave it
 * stopped), then let go.
 * usage: hold_thread TID    prints "held" once the thread is stopped; exit status 77 when the
 * thread may not be traced here. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: hold_thread TID\n");
        return 2;
    }
    const pid_t tid = (pid_t)strtol(argv[1], NULL, 10);
    if (ptrace(PTRACE_SEIZE, tid, NULL, NULL) != 0) {
        fprintf(stderr, "hold_thread: tracing thread %d failed: %s\n", (int)tid, strerror(errno));
        return errno == EPERM ? 77 : 1;
    }
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, tid, NULL, NULL) != 0 || waitpid(tid, &status, __WALL) != tid ||
        !WIFSTOPPED(status)) {
        fprintf(stderr, "hold_thread: stopping thread %d failed: %s\n", (int)tid, strerror(errno));
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    /* Still stopped (the notifications of its process's stop and continue were not waited for), or
     * gone with its process. */
    if (ptrace(PTRACE_DETACH, tid, NULL, NULL) != 0 && errno != ESRCH) {
        fprintf(stderr, "hold_thread: letting thread %d go failed: %s\n", (int)tid, strerror(errno));
        return 1;
    }
    return 0;
}
