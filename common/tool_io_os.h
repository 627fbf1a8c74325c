// SPDX-License-Identifier: Apache-2.0
#ifndef TOOL_IO_OS_H
#define TOOL_IO_OS_H

/* The system's side of tool_io, private to it. tool_io.cpp holds what is the
 * same everywhere (numbers, inputs, the output rule's decisions, temporary
 * names, the signal cleanup of a held name); tool_io_posix.cpp and
 * tool_io_win32.cpp each define every tool_os_ function below, and CMake
 * builds the one of the platform. Paths are UTF-8; descriptors are the C
 * runtime's. */

#include "tool_io.h"

#include <stddef.h>

/* ---- Given by tool_io.cpp to the platform files ------------------------ */

/* Copies src into dst, or fails with ENAMETOOLONG. */
int tool_copy_path(char dst[TOOL_PATH_MAX], const char *src);

/* Writes the folder of path to dir and returns its last component. The
 * folder keeps a root's separator ("/", "C:\") and may be a bare drive
 * ("C:", that drive's working folder); without any it is ".". */
const char *tool_split_path(const char *path, char dir[TOOL_PATH_MAX]);

/* dir and name joined into out, with no separator after one or after a bare
 * drive. out must be neither of the two. Fails with ENAMETOOLONG. */
int tool_join_path(char out[TOOL_PATH_MAX], const char *dir, const char *name);

/* The name of a temporary file for leaf: ".<leaf>.<pid>-<n>.tmp", leaf
 * shortened where a character starts so the name stays within 255 bytes. */
void tool_temp_leaf(char out[256], const char *leaf, unsigned attempt);

/* Makes the cleanup signals remove name (a temporary file; handle is what
 * the platform needs to remove it) before they end the process. A signal
 * that is ignored stays ignored. Called with the signals blocked. */
void tool_hold_name(int handle, const char *name);
/* The name is gone or in its place: the signals end the process as before. */
void tool_release_name(void);

/* ---- Given by each platform --------------------------------------------- */

int tool_os_is_separator(char c);
/* Length of the drive ("C:") a path starts with; 0 where there are none. */
size_t tool_os_drive_length(const char *path);
long tool_os_process_id(void);

/* For tool_read_file_append, on a descriptor of the C runtime's: opens path
 * for reading as tool_open_input does (without waiting on a FIFO; EISDIR
 * for a folder where a folder does not open); returns the descriptor, or -1
 * with errno set. */
int tool_os_open_read(const char *path);
/* The size of the open input as tool_input_size measures it (EISDIR,
 * ESPIPE), the descriptor then ready to be read from its start. */
int tool_os_read_size(int fd, uint64_t *size);
/* One read of at most size bytes into data, taken again when the system
 * interrupts it before any byte came. Returns the bytes read, 0 at the end,
 * or -1 with errno set. */
long long tool_os_read(int fd, void *data, size_t size);

enum ToolTargetKind {
    TARGET_DESCRIPTOR, /* one of this process's descriptors */
    TARGET_DIRECT,     /* a device, a FIFO, or another process's pipe, terminal or device */
    TARGET_REGULAR,
    TARGET_NEW,
};

/* What an output path leads to, links followed. */
struct ToolTarget {
    enum ToolTargetKind kind;
    int fd;              /* TARGET_DESCRIPTOR */
    unsigned long links; /* TARGET_REGULAR: how many names the file has */
    /* An existing file's owner, group and mode, where the system has them
     * (Windows: mode holds its attributes). */
    unsigned long uid;
    unsigned long gid;
    unsigned mode;
    char path[TOOL_PATH_MAX]; /* the file that receives the bytes */
};

/* Finds what path leads to. Returns 0, or -1 with errno set (EISDIR for a
 * folder). */
int tool_os_resolve_target(const char *path, struct ToolTarget *target);

/* Each returns a new descriptor for writing, or -1 with errno set. */
int tool_os_open_descriptor(int fd); /* EBADF: not one the program may write */
int tool_os_open_direct(const char *path);
int tool_os_open_in_place(const char *path);

int tool_os_is_writable(const char *path);

/* Holds the target's folder for the temporary file (out->dir_fd). */
int tool_os_open_folder(struct ToolOutput *out, const char *dir);
void tool_os_close_folder(struct ToolOutput *out);

/* Whether the folder lets the process write the target but not replace it. */
int tool_os_replacing_is_refused(const struct ToolOutput *out, const struct ToolTarget *target);
/* Gives the new file fd the old target's owner, mode and extended
 * attributes, its access ACL among them. Returns 0, or -1 when not all of
 * them could be carried over (no permission, a file system without them):
 * the output is then written in place, so the target keeps what it has. */
int tool_os_copy_owner_and_mode(int fd, const struct ToolTarget *target);

/* A temporary file in the target's folder dir for the target's name leaf:
 * sets out->kind (and out->temp for a named one, whose name is then held).
 * Returns its descriptor, or -1 with errno set. */
int tool_os_make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags);

/* The named temporary file, made to vanish when it is closed or the process
 * ends, is kept from now on: called just before it is closed to be put in
 * place. Returns 0, or -1 with errno set. */
int tool_os_keep_temporary(struct ToolOutput *out);

/* Puts the complete temporary file in the target's place, and the name is
 * released. Returns 0, or -1 with errno set. The folder is not synced. */
int tool_os_put_in_place(struct ToolOutput *out);
void tool_os_remove_temp(struct ToolOutput *out);

/* Makes the names in the folder dir_fd (as tool_os_open_folder left it)
 * last. Returns 0, also where the file system cannot sync a folder, or -1
 * with errno set when the sync failed. */
int tool_os_sync_folder(int dir_fd);

/* Syncs an output written directly when it is a disk (a block device):
 * flushed bytes are on it when this returns 0. Returns -1 with errno set
 * when the sync failed; 0 for a pipe, terminal or other device. */
int tool_os_sync_direct(FILE *file);

/* For tool_write_all: the named temporary file is kept after it is closed,
 * until it is put in place or removed. Returns 0, or -1 with errno set. */
int tool_os_stage_temporary(struct ToolOutput *out);
/* A staged file's bytes synced, unless tool_os_sync_staged_folder syncs
 * all of its folder's at once. */
int tool_os_sync_staged_file(FILE *file, int dir_fd);
int tool_os_sync_staged_folder(int dir_fd);
/* Which folder dir_fd (as tool_os_open_folder left it) is: returns 0 and
 * sets its device and number, or -1 where the system names folders by path
 * alone. */
int tool_os_folder_identity(int dir_fd, uint64_t *device, uint64_t *number);
/* Holds the folder of that identity against another tool_write_all putting
 * files in it at the same time: waits while another holds it. A lock of its
 * own, which no lock another program takes on the folder (flock) meets, and
 * which goes when the process ends however it ends. Returns what
 * tool_os_unlock_folder lets go, or -1 where no lock can be taken (the
 * folder is then unguarded). */
int tool_os_lock_folder(uint64_t device, uint64_t number);
void tool_os_unlock_folder(int lock);
/* Removes the temporary file name in the folder handle; may run in a
 * signal handler. */
void tool_os_remove_name(int handle, const char *name);

/* The bytes of file on the disk: flushed data synced. */
int tool_os_sync(FILE *file);
FILE *tool_os_stream(int fd);
int tool_os_close(int fd);
int tool_os_seek(FILE *file, uint64_t offset);

/* The signal cleanup's system calls: the held name kept in the form a
 * signal handler can remove, the handlers set and put back, the signals
 * blocked while a name changes hands. */
int tool_os_keep_held_name(int handle, const char *name);
void tool_os_remove_held_name(void);
void tool_os_install_cleanup(void (*handler)(int));
void tool_os_restore_cleanup(void);
void tool_os_block_cleanup_signals(int block);

#endif
