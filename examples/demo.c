// SPDX-License-Identifier: MIT
/*
 * A demonstration agent. It sets up its own temporary directory with a
 * configuration file and three log directories, switches logging to files
 * with InitLog, logs on all three channels under a 1 KiB size limit so that
 * rotation and retention show, round-trips a TLV message, runs the
 * validators, and finally prints where its files are with their last lines.
 */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <tavo.h>

// Works in a fixed order: directories, then the configuration text that names them, then InitLog,
// then the logging, TLV and validator steps. Paths travel in caller-owned arrays of DEMO_PATH_SIZE
// bytes that JoinPath fills, and the limits shown are read from the library's globals. The
// directories are printed last, so the listing covers what the earlier steps logged. A failed
// setup or TLV step ends the run with status 1, while validator results are only printed.
#define DEMO_PATH_SIZE 512
#define DEMO_MAX_ENTRIES 64
#define DEMO_ROUNDS 4
#define DEMO_LINES_PER_ROUND 8
#define DEMO_TAIL_LINES 2

// The order run, security, operation is shared by index with kFileNames, the dirs array in main
// and the three path lines in WriteConf, so a change to one must be made in all.
static const char *const kChannels[3] = {"run", "security", "operation"};
static const char *const kFileNames[3] = {"tessar_run.log", "tessar_security.log",
                                          "tessar_operation.log"};

// The buffer behind out must hold DEMO_PATH_SIZE bytes. snprintf returns the length it needed
// without the NUL, so 511 characters still fit, while 512 or more mean a cut path and give -1, as
// does a negative result.
static int JoinPath(char *out, const char *dir, const char *name) {
    int n = snprintf(out, DEMO_PATH_SIZE, "%s/%s", dir, name);
    return n > 0 && n < DEMO_PATH_SIZE ? 0 : -1;
}

/* The log paths may hold only letters, digits and _ - . /, so the base
 * directory is checked before anything is made in it. */
static int MakeRoot(char *root) {
    const char *base = getenv("TMPDIR");
    const char *p;
    if (base == NULL || base[0] == '\0') {
        base = "/tmp";
    }
    for (p = base; *p != '\0'; ++p) {
        // One character outside the set, such as a space, drops the whole TMPDIR value in favour
        // of /tmp.
        if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./", *p) ==
            NULL) {
            base = "/tmp";
            break;
        }
    }
    // mkdtemp replaces the six X characters inside root itself, so after success root holds the
    // real directory name.
    if (JoinPath(root, base, "tavo-demo-XXXXXX") != 0 || mkdtemp(root) == NULL) {
        fprintf(stderr, "cannot create a directory under %s: %s\n", base, strerror(errno));
        return -1;
    }
    return 0;
}

static int WriteConf(const char *path, char dirs[3][DEMO_PATH_SIZE]) {
    FILE *f = fopen(path, "w");
    int ok;
    if (f == NULL) {
        return -1;
    }
    // Each line ends in a line feed because the library's lookup refuses a setting line without
    // one. ReadLogSetting caps the size at 20971520 and the file count at 20, so 1024 and 2 lie
    // below its limits.
    fprintf(f,
            "# demonstration agent\n"
            "[TESSAR_LOG]\n"
            "MaxLogSize = 1024\n"
            "MaxLogFileNum = 2\n"
            "RunLogPath = %s\n"
            "SecLogPath = %s\n"
            "OpLogPath = %s\n",
            dirs[0], dirs[1], dirs[2]);
    // The error flag has to be read while the stream is still open. fclose is checked as well,
    // since buffered text may only reach the disk, and fail, at that point.
    ok = ferror(f) == 0;
    return (fclose(f) == 0 && ok) ? 0 : -1;
}

/* A rotated file is named after the second it was rotated in; rounds in
 * distinct seconds give each rotation a name that tells when it happened. */
static void WaitForNextSecond(void) {
    time_t start = time(NULL);
    struct timespec nap = {0, 50 * 1000 * 1000};
    // Ends as soon as the clock shows a different second, so the wait is usually shorter than a
    // full second; the 50 ms naps keep the loop from spinning.
    while (time(NULL) == start) {
        nanosleep(&nap, NULL);
    }
}

static void LogRounds(void) {
    int round;
    int i;
    for (round = 1; round <= DEMO_ROUNDS; ++round) {
        if (round > 1) {
            WaitForNextSecond();
        }
        for (i = 1; i <= DEMO_LINES_PER_ROUND; ++i) {
            LogMsg(TAVO_LOG_INFO, "round %d: request %d handled in %d ms", round, i, 3 * i + round);
            SecLogMsg(TAVO_LOG_WARN, "round %d: login attempt %d refused", round, i);
            OpLogMsg(TAVO_LOG_INFO, "round %d: entry %d updated", round, i);
        }
        LogMsg(TAVO_LOG_DEBUG, "round %d done", round);
    }
}

// ret carries the first failure through the chain: each later step runs only while it is 0, and
// the closing branch reports whatever stopped it.
static int RoundTripTlv(void) {
    TlvNode *list = InitTlvBaseList();
    TlvNode *parsed = NULL;
    unsigned char *wire = NULL;
    unsigned char *greeting = NULL;
    uint32_t size = 0;
    uint32_t greetingLen = 0;
    int workers = 0;
    double load = 0.0;
    int ret;
    if (list == NULL) {
        return -1;
    }
    ret = SetInt2Tlv(4, "workers", list);
    if (ret == 0) {
        // The length 6 counts the NUL of "hello", which is what lets the parsed copy be printed
        // with %s further down.
        ret = SetData2Tlv("hello", 6, "greeting", list);
    }
    if (ret == 0) {
        ret = SetDouble2Tlv(0.75, "load", list);
    }
    if (ret == 0) {
        ret = TlvSerialization(&wire, 7, &size, list);
    }
    // Freed before ret is looked at, so success and failure both release the list; from here on
    // only the serialised bytes are used.
    FreeList(&list);
    if (ret != 0) {
        printf("TLV: building the message failed with %d\n", ret);
        return -1;
    }
    ret = TlvDeserialization(wire, size, &parsed);
    if (ret == 0) {
        printf("TLV: message with tag %u, %u bytes on the wire\n", GetTagFromBuf(wire, size), size);
        ret = GetIntFromTlv(&workers, "workers", parsed);
    }
    if (ret == 0) {
        ret = GetDoubleFromTlv(&load, "load", parsed);
    }
    if (ret == 0) {
        ret = GetDataAndLenFromTlv(&greeting, &greetingLen, "greeting", parsed);
    }
    if (ret == 0) {
        printf("TLV: parsed back workers=%d load=%.2f greeting=\"%s\" (%u bytes)\n", workers, load,
               (const char *)greeting, greetingLen);
        LogMsg(TAVO_LOG_INFO, "TLV round trip of %u bytes done", size);
    } else {
        printf("TLV: parsing failed with %d\n", ret);
    }
    // The greeting is released separately from the parsed list. It is still NULL if an earlier
    // step failed, and free accepts that.
    free(greeting);
    FreeList(&parsed);
    free(wire);
    return ret == 0 ? 0 : -1;
}

static void RunValidators(const char *root, const char *confPath) {
    static const char *const kAddresses[] = {"192.168.1.10", "224.0.0.1", "127.0.0.1", "172.16.0.5",
                                             "10.0.0"};
    char sameConf[DEMO_PATH_SIZE];
    size_t i;
    for (i = 0; i < sizeof kAddresses / sizeof kAddresses[0]; ++i) {
        printf("Check: %-13s usable %d, accepted by Dravo %d\n", kAddresses[i],
               CheckAvailableIpAddr(kAddresses[i]), CheckDravoAvailableIpAddr(kAddresses[i]));
    }
    printf("Check: receive frequency 50 of at most 100: %d\n", CheckReceiveFrequency(50, 100));
    printf("Check: receive frequency 0 of at most 100: %d (logged to the run log)\n",
           CheckReceiveFrequency(0, 100));
    // The detour works because main has already created the run directory; realpath removes
    // "run/.." and both texts come out equal.
    if (JoinPath(sameConf, root, "run/../tessar.conf") == 0) {
        printf("Check: %s and %s name the same file: %d\n", confPath, sameConf,
               IsTwoFilePathSame(confPath, sameConf));
    }
}

static int CompareNames(const void *a, const void *b) {
    // qsort passes pointers to the array elements, which are themselves char pointers, hence the
    // extra dereference.
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void PrintTail(const char *path) {
    char text[4096];
    size_t got;
    size_t start;
    int lines = 0;
    FILE *f = fopen(path, "r");
    if (f == NULL) {
        printf("    (cannot open: %s)\n", strerror(errno));
        return;
    }
    /* Active files stay below the 1 KiB limit, so the end is all there is. */
    if (fseek(f, 0, SEEK_END) == 0) {
        long len = ftell(f);
        // Keeps one byte of text for the NUL. A file of 5000 bytes would be read from offset 905,
        // giving its last 4095 bytes.
        if (len > (long)sizeof text - 1) {
            (void)fseek(f, len - (long)(sizeof text - 1), SEEK_SET);
        } else {
            rewind(f);
        }
    }
    got = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[got] = '\0';
    /* Count line ends back from the end, not counting the file's last one. */
    start = (got > 0 && text[got - 1] == '\n') ? got - 1 : got;
    while (start > 0) {
        // Stops with start just behind the second line end found. For "a\nb\nc\n" the scan begins
        // at 5, counts the line ends at 3 and 1, and stops at 2, so "b" and "c" are printed. A
        // file with fewer lines runs down to 0 and is shown whole.
        if (text[start - 1] == '\n' && ++lines == DEMO_TAIL_LINES) {
            break;
        }
        --start;
    }
    printf("    last lines:\n");
    {
        char *line = text + start;
        while (*line != '\0') {
            char *end = strchr(line, '\n');
            if (end != NULL) {
                *end = '\0';
            }
            printf("      %s\n", line);
            // A last line without a line feed has nothing behind it, so the loop must end here
            // instead of stepping from a null end.
            if (end == NULL) {
                break;
            }
            line = end + 1;
        }
    }
}

static void PrintDirectory(const char *channel, const char *dir, const char *active) {
    char *names[DEMO_MAX_ENTRIES];
    size_t count = 0;
    size_t i;
    struct dirent *entry;
    DIR *d = opendir(dir);
    printf("%s log: %s\n", channel, dir);
    if (d == NULL) {
        printf("    (cannot list: %s)\n", strerror(errno));
        return;
    }
    // Entries past the array's 64 slots are left out of the listing. The tail is still printed,
    // because the active file is opened by name and not looked up in the list.
    while ((entry = readdir(d)) != NULL && count < DEMO_MAX_ENTRIES) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        names[count] = malloc(strlen(entry->d_name) + 1);
        // count moves on only after a successful copy, so a failed allocation leaves no hole for
        // qsort or free to meet; the next entry reuses the slot.
        if (names[count] != NULL) {
            strcpy(names[count], entry->d_name);
            ++count;
        }
    }
    closedir(d);
    // readdir promises no order, so the names are sorted to make the listing stable.
    qsort(names, count, sizeof names[0], CompareNames);
    for (i = 0; i < count; ++i) {
        char path[DEMO_PATH_SIZE];
        struct stat st;
        if (JoinPath(path, dir, names[i]) == 0 && stat(path, &st) == 0) {
            printf("  %-45s %5lld bytes, mode %04o%s\n", names[i], (long long)st.st_size,
                   (unsigned)(st.st_mode & 07777),
                   strcmp(names[i], active) == 0 ? "  (active)" : "  (rotated)");
        }
    }
    for (i = 0; i < count; ++i) {
        free(names[i]);
    }
    {
        char path[DEMO_PATH_SIZE];
        if (JoinPath(path, dir, active) == 0) {
            PrintTail(path);
        }
    }
}

int main(void) {
    char root[DEMO_PATH_SIZE];
    char confPath[DEMO_PATH_SIZE];
    char dirs[3][DEMO_PATH_SIZE];
    int i;
    int ret;

    if (MakeRoot(root) != 0) {
        return 1;
    }
    // Directories are made before the configuration is written and InitLog is called, so the paths
    // it names already exist.
    for (i = 0; i < 3; ++i) {
        if (JoinPath(dirs[i], root, kChannels[i]) != 0 || mkdir(dirs[i], 0700) != 0) {
            fprintf(stderr, "cannot create the %s log directory\n", kChannels[i]);
            return 1;
        }
    }
    if (JoinPath(confPath, root, "tessar.conf") != 0 || WriteConf(confPath, dirs) != 0) {
        fprintf(stderr, "cannot write the configuration file\n");
        return 1;
    }

    LogMsg(TAVO_LOG_INFO, "Before InitLog this line goes to the console");
    ret = InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_DEBUG, confPath);
    if (ret != 0) {
        fprintf(stderr, "InitLog failed with %d\n", ret);
        return 1;
    }
    // Read after InitLog so that the line shows the limits in force, not the numbers written to
    // the file.
    printf("InitLog(1, DEBUG, %s): size limit %llu bytes, %llu rotated files kept\n", confPath,
           (unsigned long long)g_maxLogSize, (unsigned long long)g_maxLogFileNum);

    LogMsg(TAVO_LOG_INFO, "Agent started with %d workers", 4);
    LogRounds();
    printf(
        "Logged %d lines on each channel in %d rounds; only the newest %llu rotated files "
        "of each are kept\n",
        DEMO_ROUNDS * DEMO_LINES_PER_ROUND, DEMO_ROUNDS, (unsigned long long)g_maxLogFileNum);
    if (RoundTripTlv() != 0) {
        return 1;
    }
    RunValidators(root, confPath);
    LogMsg(TAVO_LOG_INFO, "Agent stopped");

    printf("\nFiles are in %s (configuration: %s)\n", root, confPath);
    for (i = 0; i < 3; ++i) {
        PrintDirectory(kChannels[i], dirs[i], kFileNames[i]);
    }
    /* The files are the point of the demonstration, so they stay; a run
     * says where, and how to remove them. */
    printf("\nThe files stay for you to look at; remove them with: rm -rf %s\n", root);
    return 0;
}
