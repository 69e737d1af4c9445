// SPDX-License-Identifier: MIT
/* Writes the log files that a log collector follows: PROCESSES processes of
 * THREADS threads each log LINES lines apiece, round robin over the run,
 * security and operation channels, through the shared library, as proxy
 * hosts (log type 2) logging into DIR with a small size limit and a small
 * retention, so that the files rotate and rotated files are deleted while
 * they are being collected.
 *
 *   collector_writer DIR PROCESSES THREADS LINES MAX_SIZE MAX_FILES PAUSE_US
 *
 * Each thread pauses PAUSE_US microseconds after each line, which sets the
 * rate at which the files fill and rotate.
 *
 * Every message carries a unique id and its channel:
 *   id=<process>-<thread>-<line> channel=<run|security|operation> <padding>
 * Exit status 0 when every process ran to its end. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tavo.h>
#include <unistd.h>

/* The three channels' calls, in the order of their names. */
typedef void (*LogCall)(int level, const char *format, ...);
static const LogCall kCalls[3] = {LogMsg, SecLogMsg, OpLogMsg};
static const char *const kChannels[3] = {"run", "security", "operation"};
/* Makes a line about 200 bytes long, so that a 64 KiB file holds a few
 * hundred lines and rotates often. */
static const char kPadding[] =
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct Worker {
    int process;
    int thread;
    long lines;
    useconds_t pause;
};

static void *run_worker(void *arg) {
    const struct Worker *w = (const struct Worker *)arg;
    for (long n = 0; n < w->lines; n++) {
        int channel = (int)(n % 3);
        kCalls[channel](TAVO_LOG_INFO, "id=%d-%d-%ld channel=%s %s", w->process, w->thread, n,
                        kChannels[channel], kPadding);
        if (w->pause > 0) {
            usleep(w->pause);
        }
    }
    return NULL;
}

static int run_process(const char *dir, int process, int threads, long lines, useconds_t pause) {
    if (InitLog(2, TAVO_LOG_INFO, dir) != TAVO_OK) {
        fprintf(stderr, "process %d: InitLog failed\n", process);
        return 1;
    }
    pthread_t ids[64];
    struct Worker workers[64];
    int started = 0;
    for (int t = 0; t < threads; t++) {
        workers[t].process = process;
        workers[t].thread = t;
        workers[t].lines = lines;
        workers[t].pause = pause;
        if (pthread_create(&ids[t], NULL, run_worker, &workers[t]) != 0) {
            fprintf(stderr, "process %d: pthread_create failed\n", process);
            break;
        }
        started++;
    }
    for (int t = 0; t < started; t++) {
        pthread_join(ids[t], NULL);
    }
    return started == threads ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: %s DIR PROCESSES THREADS LINES MAX_SIZE MAX_FILES PAUSE_US\n",
                argv[0]);
        return 2;
    }
    const char *dir = argv[1];
    int processes = atoi(argv[2]);
    int threads = atoi(argv[3]);
    long lines = atol(argv[4]);
    if (processes < 1 || processes > 64 || threads < 1 || threads > 64 || lines < 1) {
        fprintf(stderr, "%s: PROCESSES and THREADS are 1 to 64, LINES at least 1\n", argv[0]);
        return 2;
    }
    g_maxLogSize = strtoull(argv[5], NULL, 10);
    g_maxLogFileNum = strtoull(argv[6], NULL, 10);
    useconds_t pause = (useconds_t)strtoul(argv[7], NULL, 10);
    /* The library's diagnostics would go to standard output; keep it for
     * them alone, unbuffered, so that a child's output is not doubled. */
    setvbuf(stdout, NULL, _IONBF, 0);

    pid_t children[64];
    int forked = 0;
    for (int p = 0; p < processes; p++) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            break;
        }
        if (pid == 0) {
            _exit(run_process(dir, p, threads, lines, pause));
        }
        children[forked++] = pid;
    }
    int failed = forked != processes;
    for (int p = 0; p < forked; p++) {
        int status = 0;
        if (waitpid(children[p], &status, 0) != children[p] || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            failed = 1;
        }
    }
    return failed;
}
