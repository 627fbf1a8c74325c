// SPDX-License-Identifier: Apache-2.0
/* tool_map.h on POSIX systems: mmap, madvise and a SIGBUS handler for a
 * mapped file that shrinks. */
#include "tool_map.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The mappings a SIGBUS may come from, each with what the process then
 * says: a slot is free while its start is NULL. */
#define WATCHED_MAPS 4
struct Watched {
    const uint8_t *volatile start;
    size_t length;
    char message[8192];
    size_t message_length;
    char output[8192]; /* for standard output, before the message */
    size_t output_length;
    int status;
};
static struct Watched g_watched[WATCHED_MAPS];
static struct sigaction g_previous_bus;
static int g_bus_installed;

static size_t page_size(void)
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? (size_t)size : 4096;
}

static void on_bus(int sig, siginfo_t *info, void *context)
{
    (void)context;
    const uint8_t *at = (const uint8_t *)info->si_addr;
    for (int i = 0; i < WATCHED_MAPS; ++i) {
        const struct Watched *w = &g_watched[i];
        const uint8_t *start = w->start;
        if (start != NULL && at >= start && (size_t)(at - start) < w->length) {
            ssize_t ignored = write(1, w->output, w->output_length);
            ignored = write(2, w->message, w->message_length);
            (void)ignored;
            _exit(w->status);
        }
    }
    /* Not a mapped file's: the fault comes again on return, with the
     * handling the process had before. */
    sigaction(sig, &g_previous_bus, NULL);
}

/* Watches the new mapping for a fault; with every slot taken (more inputs
 * mapped at once than any program maps) a fault in it ends the process as
 * it would without. */
static void watch_faults(const struct ToolMap *map, const char *message, int status)
{
    struct Watched *w = NULL;
    for (int i = 0; i < WATCHED_MAPS && w == NULL; ++i) {
        if (g_watched[i].start == NULL)
            w = &g_watched[i];
    }
    if (w == NULL)
        return;
    const size_t length = message != NULL ? strlen(message) : 0;
    w->message_length = length < sizeof w->message ? length : sizeof w->message;
    memcpy(w->message, message != NULL ? message : "", w->message_length);
    w->output_length = 0;
    w->status = status;
    w->length = map->size;
    w->start = map->data; /* last: the slot is complete before it is seen */
    if (g_bus_installed)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_bus_installed = sigaction(SIGBUS, &action, &g_previous_bus) == 0;
}

int tool_map_file(FILE *file, uint64_t size, const char *fault_message, int fault_status, struct ToolMap *map)
{
    map->data = NULL;
    map->size = 0;
    map->handle = NULL;
    map->done_from = 0;
    map->done_to = 0;
    if (size == 0 || size > SIZE_MAX) {
        errno = size == 0 ? EINVAL : ENOMEM;
        return -1;
    }
    /* Private and read-only: nothing is ever written through it, so a page
     * given back is read from the file again when it is touched. Not
     * populated up front: only what is touched is read. */
    void *data = mmap(NULL, (size_t)size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
    if (data == MAP_FAILED)
        return -1;
    map->data = (const uint8_t *)data;
    map->size = (size_t)size;
    watch_faults(map, fault_message, fault_status);
    return 0;
}

/* The largest block of a file the system maps on one fault: a file's page
 * cache may hold it in blocks of up to a huge page (2 MiB), and a fault
 * then maps the whole block, pages given back before among them. */
#define MAP_BLOCK ((size_t)2 << 20)
/* Small ranges are given back together once their span reaches this. */
#define RELEASE_STEP ((size_t)1 << 20)

void tool_map_release(struct ToolMap *map, const void *data, size_t size)
{
    const uint8_t *p = (const uint8_t *)data;
    if (map == NULL || map->data == NULL || size == 0 || p < map->data || p >= map->data + map->size)
        return;
    const size_t offset = (size_t)(p - map->data);
    const size_t left = map->size - offset;
    const size_t end = offset + (size < left ? size : left);
    if (map->done_to == 0 || offset < map->done_from)
        map->done_from = offset;
    if (end > map->done_to)
        map->done_to = end;
    if (map->done_to - map->done_from < RELEASE_STEP && map->done_to < map->size)
        return;
    /* Back to the start of the block the first byte lies in: a fault on a
     * later page of it maps it whole again, so what was given back of it
     * before is given back once more. Forward only to the last whole page,
     * which the next range may still need, unless the file ends there. */
    const size_t page = page_size();
    const size_t first = map->done_from - map->done_from % MAP_BLOCK;
    const size_t last = map->done_to == map->size ? map->size : map->done_to - map->done_to % page;
    map->done_from = 0;
    map->done_to = 0;
#if defined(MADV_DONTNEED)
    if (last > first)
        madvise((void *)(map->data + first), last - first, MADV_DONTNEED);
#else
    (void)first;
    (void)last;
#endif
}

void tool_unmap(struct ToolMap *map)
{
    if (map->data == NULL)
        return;
    for (int i = 0; i < WATCHED_MAPS; ++i) {
        if (g_watched[i].start == map->data)
            g_watched[i].start = NULL;
    }
    munmap((void *)map->data, map->size);
    map->data = NULL;
    map->size = 0;
}

void tool_map_fault_output(const struct ToolMap *map, const char *text)
{
    for (int i = 0; i < WATCHED_MAPS; ++i) {
        struct Watched *w = &g_watched[i];
        if (map->data == NULL || w->start != map->data)
            continue;
        const size_t length = strlen(text);
        /* Complete or nothing: a cut text would pose as the whole of it. */
        w->output_length = 0;
        if (length <= sizeof w->output) {
            memcpy(w->output, text, length);
            w->output_length = length;
        }
        return;
    }
}
