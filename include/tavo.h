// SPDX-License-Identifier: MIT
/*
 * libtavo: TLV messages, three-channel logging with rotation, an INI-style
 * configuration reader and a few validators, behind a plain C interface.
 *
 * Conventions that hold for every function below:
 * - Results are int codes: 0 (TAVO_OK) is success, the TAVO_ERR_* constants
 *   name the rest. Boolean checks return 1 for true and 0 for false.
 * - Whatever a function allocates and hands out belongs to the caller: a list
 *   is released with FreeList, a buffer or value copy with free().
 * - An out-pointer that is to receive a new allocation must hold NULL on
 *   entry, and holds NULL after any failure.
 * - Buffer sizes count the terminating NUL.
 * - Nothing here is safe to call concurrently with InitLog or VortanInitLog;
 *   once logging is initialised, every log call may come from any thread.
 */
#ifndef TAVO_H
#define TAVO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The release this header belongs to; the build refuses to configure when
 * these differ from the version the project declares. */
#define TAVO_VERSION_MAJOR 0
#define TAVO_VERSION_MINOR 1
#define TAVO_VERSION_PATCH 0
#define TAVO_VERSION_STRING "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The library builds with hidden visibility; what this header declares is
 * the interface, and the linker's version script lists the same names. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The library defines these functions noexcept; C++ requires every
 * declaration to say so too. */
#ifndef TAVO_NOEXCEPT
#ifdef __cplusplus
#define TAVO_NOEXCEPT noexcept
#else
#define TAVO_NOEXCEPT
#endif
#endif

#if defined(__GNUC__)
#define TAVO_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define TAVO_PRINTF(fmt, first)
#endif

/* ---------------------------------------------------------------- codes */

#define TAVO_OK 0
/* InitLog: bad level or type; CheckLogLegality: owner refused */
#define TAVO_ERR_REFUSED (-1)
/* a step failed; a configuration key is missing, empty or not usable;
 * WriteLogData: the file's length is unknown, so nothing was written (its
 * other results: TAVO_OK, TAVO_ERR_SHORT_WRITE, TAVO_ERR_LOG_ROTATE) */
#define TAVO_ERR_STEP 1
#define TAVO_ERR_LOG_CREATE 11         /* new log file not created after rotation */
#define TAVO_ERR_SHORT_WRITE 13        /* fewer bytes written than asked */
#define TAVO_ERR_END_OF_STREAM 14      /* the stream ended where a message would begin */
#define TAVO_ERR_SHORT_READ 15         /* a read failed, or the stream ended inside a message */
#define TAVO_ERR_LOG_CHMOD 20          /* rotated file not made read-only */
#define TAVO_ERR_LIST_HEAD 51          /* list head not created while parsing */
#define TAVO_ERR_BAD_RECORD 55         /* malformed or unstorable TLV record */
#define TAVO_ERR_NOT_FOUND 57          /* no value of that name, or it is empty */
#define TAVO_ERR_BAD_LENGTH 58         /* TLV input length out of range */
#define TAVO_ERR_REPEATED 59           /* a value of that name already exists */
#define TAVO_ERR_NOMEM 71              /* allocation failed */
#define TAVO_ERR_MEMCPY 72             /* memory copy failed */
#define TAVO_ERR_STRCPY 73             /* string copy failed, or does not fit */
#define TAVO_ERR_FORMAT 74             /* string formatting failed */
#define TAVO_ERR_INVALID 111           /* invalid argument */
#define TAVO_ERR_LOG_PATH 401          /* log path null or refused */
#define TAVO_ERR_LOG_LOCK 403          /* log file lock not taken or released */
#define TAVO_ERR_LOG_ROTATE 404        /* rotation or retention failed */
#define TAVO_ERR_NO_LOG_DIR 405        /* proxy log directory is null */
#define TAVO_ERR_LOG_DIR_ACCESS 407    /* log directory lacks rwx permission */
#define TAVO_ERR_LOG_OWNER 408         /* log file owned by another user */
#define TAVO_ERR_HOME_DIR 409          /* default log directory not set up */
#define TAVO_ERR_CONF_NO_NEWLINE 1000  /* unterminated line before the key */
#define TAVO_ERR_CONF_SECTION_END 1001 /* section ended before the key */

/* A short English text for a result code, "unknown result" for a number that
 * is not one. Inline, so that C and C++ hosts, the tavo tool and its manual
 * pages all say the same and the library exports nothing more for it. The
 * text is static: never change or free it. */
static inline const char *TavoResultText(int code) TAVO_NOEXCEPT {
    switch (code) {
        case TAVO_OK:
            return "success";
        case TAVO_ERR_REFUSED:
            return "refused";
        case TAVO_ERR_STEP:
            return "a step failed, or the key is missing, empty or not a usable number";
        case TAVO_ERR_LOG_CREATE:
            return "new log file not created";
        case TAVO_ERR_SHORT_WRITE:
            return "short write";
        case TAVO_ERR_END_OF_STREAM:
            return "end of stream";
        case TAVO_ERR_SHORT_READ:
            return "read failed or the stream ended inside a message";
        case TAVO_ERR_LOG_CHMOD:
            return "rotated file not made read-only";
        case TAVO_ERR_LIST_HEAD:
            return "list head not created";
        case TAVO_ERR_BAD_RECORD:
            return "malformed or unstorable TLV record";
        case TAVO_ERR_NOT_FOUND:
            return "no value of that name";
        case TAVO_ERR_BAD_LENGTH:
            return "TLV length out of range";
        case TAVO_ERR_REPEATED:
            return "a value of that name already exists";
        case TAVO_ERR_NOMEM:
            return "out of memory";
        case TAVO_ERR_MEMCPY:
            return "memory copy failed";
        case TAVO_ERR_STRCPY:
            return "string copy failed or does not fit";
        case TAVO_ERR_FORMAT:
            return "formatting failed";
        case TAVO_ERR_INVALID:
            return "invalid argument";
        case TAVO_ERR_LOG_PATH:
            return "log path refused";
        case TAVO_ERR_LOG_LOCK:
            return "log file lock failed";
        case TAVO_ERR_LOG_ROTATE:
            return "rotation or retention failed";
        case TAVO_ERR_NO_LOG_DIR:
            return "no log directory given";
        case TAVO_ERR_LOG_DIR_ACCESS:
            return "log directory lacks rwx permission";
        case TAVO_ERR_LOG_OWNER:
            return "log file owned by another user";
        case TAVO_ERR_HOME_DIR:
            return "default log directory under HOME not set up";
        case TAVO_ERR_CONF_NO_NEWLINE:
            return "unterminated line before the key";
        case TAVO_ERR_CONF_SECTION_END:
            return "section ended before the key";
        default:
            return "unknown result";
    }
}

/* ---------------------------------------------------------------- logging */

#define TAVO_LOG_CRITICAL 0
#define TAVO_LOG_ERROR 1
#define TAVO_LOG_WARN 2
#define TAVO_LOG_INFO 3
#define TAVO_LOG_DEBUG 4

#define TAVO_LOG_TYPE_VORTAN 0  /* module "VORTAN", the type at load */
#define TAVO_LOG_TYPE_TESSAR 1  /* agent, module "tessar" */
#define TAVO_LOG_TYPE_BRINDEL 2 /* proxy, module "BRINDEL" */

/* A sink receives the module name, the level, a printf format and its
 * arguments; it must not call back into the log functions. */
typedef void (*LogSinkFunc)(const char *moduleName, int level, const char *format, va_list args);

/* The dispatch record. Field order and widths are interface: hosts may read
 * and write it directly. Every slot must always hold a valid sink. */
typedef struct LogWrapper {
    int32_t logLevel; /* highest level emitted; 3 (INFO) at load */
    int32_t logType;  /* 0, 1 or 2; another value logs under module "UnKnown" */
    LogSinkFunc runLogFunc;
    LogSinkFunc secLogFunc;
    LogSinkFunc opLogFunc;
} LogWrapper;

extern LogWrapper g_logWrapper;

/* Log to the run, security or operation channel. A level above
 * g_logWrapper.logLevel costs one comparison and formats nothing. A format
 * holding a %n conversion (in any form) is refused: the console drops the
 * line, a log file gets the message failure text, and nothing is stored
 * through an argument. */
void LogMsg(int level, const char *format, ...) TAVO_NOEXCEPT TAVO_PRINTF(2, 3);
void SecLogMsg(int level, const char *format, ...) TAVO_NOEXCEPT TAVO_PRINTF(2, 3);
void OpLogMsg(int level, const char *format, ...) TAVO_NOEXCEPT TAVO_PRINTF(2, 3);
/* Logs text unchanged (never used as a format) to the run channel. */
void RecordLogString(int level, const char *text) TAVO_NOEXCEPT;
/* Log callback for an outside component: its level 1 logs at WARN, 2 at
 * ERROR, anything else is dropped. The middle three arguments are unread. */
void PexaLogFunc(int level, const char *fileName, const char *funcName, int lineNo,
                 const char *message) TAVO_NOEXCEPT;
/* Console sinks: one line "[module] [LEVEL] [message]" on standard output;
 * the operation sink adds the operator identity before the message. */
void DefaultLogMsg(const char *moduleName, int level, const char *format,
                   va_list args) TAVO_NOEXCEPT;
void DefaultOpLogMsg(const char *moduleName, int level, const char *format,
                     va_list args) TAVO_NOEXCEPT;

/* Fills the operator identity "[user(uid)@host@terminal] " once per
 * process; later calls leave it unchanged. */
void InitOpLogId(void) TAVO_NOEXCEPT;
/* The operator identity, filled on first use. Never NULL or empty; the
 * caller neither changes nor frees it. */
const char *GetOpLogId(void) TAVO_NOEXCEPT;

/* Switches logging to files. type 1 (agent): path names a configuration
 * file, may be NULL. type 2 (proxy): path is the log directory, not NULL.
 * Returns 0, -1 (level > 4, type outside 1..2), 405, 71, 72, 409, 111, 74 or
 * a path check code. The level and type are stored even when it fails. */
int InitLog(int type, int level, const char *path) TAVO_NOEXCEPT;
/* Checks three full log file paths and stores their canonical forms for the
 * file sinks; does not touch g_logWrapper. Returns 0, 111 (NULL label), 401
 * or the first failing check's code. */
int VortanInitLog(const char *label, const char *runPath, const char *securityPath,
                  const char *operationPath) TAVO_NOEXCEPT;

/* ---------------------------------------------------------------- log files */

/* Size limit of one log file in bytes (10 MiB at load), and how many rotated
 * files of one log are kept (10 at load). Set before logging starts. */
extern uint64_t g_maxLogSize;
extern uint64_t g_maxLogFileNum;

/* File sinks for the three channels, to be put into g_logWrapper; each
 * appends one timestamped line to its channel's file. */
void VortanRunFileLog(const char *moduleName, int level, const char *format,
                      va_list args) TAVO_NOEXCEPT;
void VortanSecFileLog(const char *moduleName, int level, const char *format,
                      va_list args) TAVO_NOEXCEPT;
void VortanOpFileLog(const char *moduleName, int level, const char *format,
                     va_list args) TAVO_NOEXCEPT;

/* 1 when path may be used: 1..4096 characters, not a symbolic link, and a
 * regular file, or (pathMode 2) missing in an existing directory; else 0. */
int IsLogPathValid(const char *path, int pathMode) TAVO_NOEXCEPT;
/* Uses the first len characters of path: 0 no file there, 1 owned by root
 * or the effective user, -1 owned by someone else or unreadable status. */
int CheckLogLegality(const char *path, size_t len) TAVO_NOEXCEPT;
/* Opens an existing file read-only without following a final symlink and
 * wraps it in a stream of the given mode. NULL on failure. Close it with
 * CloseLogFile. */
FILE *LogFopenWrapper(const char *path, const char *mode) TAVO_NOEXCEPT;
/* Opens or creates (mode 0600) a log file for appending, never through a
 * final symlink. NULL on failure. */
FILE *CreateLogFile(const char *path) TAVO_NOEXCEPT;
/* Closes *file if both are non-NULL and sets *file to NULL. */
void CloseLogFile(FILE **file) TAVO_NOEXCEPT;
/* 0 when every byte is alphanumeric or one of _ - . / (also for ""), 1 for a
 * NULL path or any other byte. */
int VortanPathCheck(const char *path) TAVO_NOEXCEPT;
/* Writes the directory part resolved by realpath, "/" and the last component
 * into out (outSize bytes). 0 on success, 1 on failure (out untouched when
 * the directory cannot be resolved). */
int VortanGetRealPath(const char *path, char *out, uint32_t outSize) TAVO_NOEXCEPT;

/* ---------------------------------------------------------------- TLV */

/* Limits of TLV lists and messages: the largest tag a message takes, the
 * longest name in characters (NUL not counted) and the largest value in
 * bytes, which is also the largest whole message. */
#define TAVO_TLV_MAX_TAG 43
#define TAVO_TLV_MAX_NAME_LEN 128
#define TAVO_TLV_MAX_VALUE_LEN 0xC00000

/* One record of a TLV list; the list head is a TlvNode with every field zero.
 * The layout is interface. A list built with the setters holds distinct names
 * of 1 to 128 characters; what a received list may hold beyond that is listed
 * at TlvDeserialization. */
typedef struct TlvNode {
    uint32_t nameLen;     /* strlen(name) + 1, in built and received lists */
    char *name;           /* NUL-terminated, owned by the node */
    uint32_t valueLen;    /* 1 .. 0xC00000 */
    unsigned char *value; /* owned by the node */
    struct TlvNode *next; /* newest record first */
} TlvNode;

/* A new empty list, or NULL. Release it with FreeList. */
TlvNode *InitTlvBaseList(void) TAVO_NOEXCEPT;
/* Stores a copy of valueLen (1..0xC00000) bytes under a new name of 1 to 128
 * characters. 0, 111, 59 (name taken), 71 or 72. */
int SetData2Tlv(const void *value, uint32_t valueLen, const char *name,
                TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetInt2Tlv(int value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetChar2Tlv(char value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetShort2Tlv(short value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetLong2Tlv(int64_t value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetFloat2Tlv(float value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int SetDouble2Tlv(double value, const char *name, TlvNode *tlvBaseList) TAVO_NOEXCEPT;
/* *value (must be NULL) receives a malloc'd copy of the value, *valueLen its
 * length. 0, 111, 57, 71 or 72. */
int GetDataAndLenFromTlv(unsigned char **value, uint32_t *valueLen, const char *name,
                         const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
/* Copy a stored value of at most the variable's width into *value; a
 * shorter value fills only the lowest-addressed bytes. 0, 111, 57 or 72. */
int GetIntFromTlv(int *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetUint32FromTlv(uint32_t *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetCharFromTlv(char *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetShortFromTlv(short *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetLongFromTlv(int64_t *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetFloatFromTlv(float *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
int GetDoubleFromTlv(double *value, const char *name, const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
/* Frees the list and every record, and sets *tlvBaseList to NULL. */
void FreeList(TlvNode **tlvBaseList) TAVO_NOEXCEPT;

/* *bufLen receives the serialised length of the list (8 for an empty one).
 * 0, or 111 for a NULL argument or a length over UINT32_MAX, which only
 * records a host linked itself can reach; *bufLen is then left as it was. */
int GetSerializationSize(const TlvNode *tlvBaseList, uint32_t *bufLen) TAVO_NOEXCEPT;
/* *outBuffer (must be NULL) receives a malloc'd message under tag 0..43,
 * *size its length. 0, 111, 71 or 72. */
int TlvSerialization(unsigned char **outBuffer, uint32_t tag, uint32_t *size,
                     const TlvNode *tlvBaseList) TAVO_NOEXCEPT;
/* The tag in the first four bytes, or 111 for a NULL buffer or count < 4.
 * A received tag may be any 32-bit value, 111 and those above 43 included. */
uint32_t GetTagFromBuf(const unsigned char *buffer, uint32_t count) TAVO_NOEXCEPT;
/* *tlvBaseList (must be NULL) receives the parsed list; the input may be
 * released afterwards. 0, 111, 58, 72, 51, 55, 59 (a name given twice) or 71
 * (nothing is left behind). The tag is not read, and a received list may hold
 * what a built one cannot: no record at all (an 8-byte message), an empty
 * name, a name longer than 128 characters. No getter can name an empty or
 * long name, but such records serialise again unchanged. Every name ends in its only NUL, so
 * nameLen == strlen(name) + 1 holds (a record breaking that gives 55), and
 * every value holds at least one byte. */
int TlvDeserialization(const unsigned char *inBuffer, uint32_t inBufLen,
                       TlvNode **tlvBaseList) TAVO_NOEXCEPT;

/* ---------------------------------------------------------------- config */

/* Copies the value of key in the first [section] of stream into buffer
 * (size bytes). 0 found, 1 missing/empty/unreadable, 73 does not fit,
 * 1000 unterminated line met first, 1001 section ended first. A NULL
 * argument gives 111. */
int ConfigGetString(const char *section, const char *key, FILE *stream, char *buffer,
                    int size) TAVO_NOEXCEPT;
/* As ConfigGetString, converting the value with strtoul (base 0) to its low
 * 32 bits; *number is written only on 0. A number outside -2^31 to 2^32 - 1
 * gives 1, like a value that is missing or empty. */
int ConfigGetInteger(const char *section, const char *key, FILE *stream, int *number) TAVO_NOEXCEPT;
/* Set g_maxLogSize (capped at 20 MiB) or g_maxLogFileNum (capped at 20) from
 * a positive value. 0, 1 (kept as it was) or 111. */
int ConfGetLogSizeInfo(FILE *stream, const char *section, const char *key) TAVO_NOEXCEPT;
int ConfGetLogNumInfo(FILE *stream, const char *section, const char *key) TAVO_NOEXCEPT;
/* Copies a path value into buffer. 0, 1 or 111. */
int GetLogPathFromConfFile(FILE *stream, const char *section, const char *key, char *buffer,
                           int size) TAVO_NOEXCEPT;

/* ---------------------------------------------------------------- checks */

/* 1 for "a.b.c.d" with a in 1..223 and b, c, d in 0..255, else 0. */
int CheckAvailableIpAddr(const char *ipAddr) TAVO_NOEXCEPT;
/* 1 for exactly "127.0.0.1" or 172.b.c.d with b, c, d in 0..255, else 0. */
int CheckDravoAvailableIpAddr(const char *ipAddr) TAVO_NOEXCEPT;
/* 1 when 0 < frequency <= maximum, else 0 (and an ERROR line). */
int CheckReceiveFrequency(int frequency, int maximum) TAVO_NOEXCEPT;
/* 1 when both paths resolve to the same text, else 0. */
int IsTwoFilePathSame(const char *firstPath, const char *secondPath) TAVO_NOEXCEPT;

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_H */
