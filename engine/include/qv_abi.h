/* Basic conventions of the engine ABI shared by every engine library, plug-in,
 * the GUI and the command-line front end. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_EXTERN_C extern "C"
#else
#define QV_EXTERN_C
#endif

/* Exported engine entry points, declared inside extern "C" blocks: visible
 * outside the library. Everything else is built with hidden visibility. */
#define QV_EXPORT __attribute__((visibility("default")))

/* An operating-system handle. On this platform a file descriptor; pointer
 * width so that records keep one width for every handle field. */
typedef intptr_t qv_handle;
#define QV_INVALID_HANDLE ((qv_handle)-1)

/* A loaded module: its load address (the address its ELF header is mapped
 * at), which is what fault attribution compares instruction addresses with. */
typedef void* qv_module;

/* A started thread (pthread_t); threads are detached and never joined. */
typedef uintptr_t qv_thread_handle;

/* Device numbers run from 0 to QV_MAX_DEVICES - 1. */
#define QV_MAX_DEVICES 32
