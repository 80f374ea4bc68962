/* The log and configuration library (logsetup.so): the engine log file and
 * the configuration file that assembles the engine from its modules. */
#pragma once

#include "qv_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log type codes (first argument of qv_log_error_write). */
enum qv_log_type {
    QV_LOG_MILESTONE = 0,
    QV_LOG_FAULT = 2,
    QV_LOG_OPEN = 3,
    QV_LOG_CLOSE = 4,
    QV_LOG_SEEK = 5,
    QV_LOG_READ = 6,
    QV_LOG_WRITE = 7,
    QV_LOG_ALLOC = 8,
    QV_LOG_MISSING = 10,
    QV_LOG_NOT_STARTED = 11,
    QV_LOG_DEVICE_LIMIT = 14,
    QV_LOG_CONFIG = 16,
    QV_LOG_UNUSUAL = 17,
    QV_LOG_NAME_NOT_FOUND = 18,
    QV_LOG_BAD_SELECTOR = 20,
    QV_LOG_LAST_ERROR = 255
};

#define QV_LOG_FILE_NAME "qv_log_file.log"
#define QV_LOG_RECORD_SIZE 255
#define QV_LOG_WRAP_SIZE (16u * 1024u * 1024u)

#define QV_CONFIG_FILE_NAME "qv_pars_proc.config"
#define QV_CONFIG_SLOTS 64

/* One numbered entry of a configuration section. */
typedef struct qv_config_entry {
    struct qv_config_entry* next;
    struct qv_config_entry* prev;
    uint8_t number;
    void* slots[QV_CONFIG_SLOTS]; /* resolved values in line order; empty = 0 */
    uint8_t key_length;
    char key[]; /* key_length bytes, not NUL-terminated */
} qv_config_entry;

/* One section of the configuration, named between square brackets. */
typedef struct qv_config_section {
    struct qv_config_section* next;
    struct qv_config_section* prev;
    qv_config_entry* entries; /* dummy head (number 0xFF), self-linked when empty */
    uint8_t name_length;
    char name[]; /* name_length bytes, not NUL-terminated */
} qv_config_section;

typedef void (*qv_log_callback)(int, int);

/* 0 written, or counted instead: after its first few records a place (type,
 * module and function) only counts its messages until later, and a message
 * equal to the last record is counted at once; the counts are written as
 * records of their own before the next record and when the log closes.
 * -1 when the log is not open. Only the low byte of level is printed. */
QV_EXPORT int qv_log_error_write(int type, int level, const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));                                  /* 1 */
QV_EXPORT int qv_init_log(void);                                            /* 2 */
QV_EXPORT void qv_exit_log(void);                                           /* 3 */
QV_EXPORT int qv_set_log_callback(qv_log_callback callback);                /* 4 */
QV_EXPORT int qv_init_config(void);                                         /* 5 */
QV_EXPORT void qv_exit_config(void);                                        /* 6 */
QV_EXPORT qv_config_entry* qv_read_config(const char* section, int number); /* 7 */
QV_EXPORT int qv_get_last_error(void);                                      /* 8: always 255 */

/* Reads the configuration from the given file instead of the one beside
 * the program (same rules and results as qv_init_config). */
QV_EXPORT int qv_init_config_file(const char* path);

/* The problems met while reading the configuration (modules that did not
 * load, symbols that did not resolve, a malformed line), in file order:
 * the text of problem i, or null past the last one. Kept until
 * qv_exit_config. */
QV_EXPORT const char* qv_config_problem(int index);

#ifdef __cplusplus
}

#include <cstdio>

namespace qv {

// The "name()" text a log record gives for the function that writes it.
struct LogFunctionText {
    char text[64];
    explicit LogFunctionText(const char* name) { std::snprintf(text, sizeof text, "%s()", name); }
};

}  // namespace qv

// The one way engine code writes to the log: the record names the module
// given and the calling function, which the compiler fills in. The format
// is checked like printf's.
#define QV_LOG(type, level, module, ...) \
    qv_log_error_write((type), (level), (module), ::qv::LogFunctionText(__func__).text, __VA_ARGS__)
#endif
