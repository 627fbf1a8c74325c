// SPDX-License-Identifier: Apache-2.0
/* tool_map.h on Windows: a read-only view of a file mapping object. Windows
 * refuses to shrink a file while a view of it is mapped, so no fault of a
 * shrunk file can come; the fault message is not needed. */
#include "tool_map.h"

#include <errno.h>
#include <io.h>
#include <windows.h>

int tool_map_file(FILE *file, uint64_t size, const char *fault_message, int fault_status, struct ToolMap *map)
{
    (void)fault_message;
    (void)fault_status;
    map->data = NULL;
    map->size = 0;
    map->handle = NULL;
    map->done_from = 0;
    map->done_to = 0;
    if (size == 0 || size > SIZE_MAX) {
        errno = size == 0 ? EINVAL : ENOMEM;
        return -1;
    }
    const HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const HANDLE mapping = CreateFileMappingW(handle, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping == NULL) {
        errno = ENODEV;
        return -1;
    }
    void *data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, (SIZE_T)size);
    if (data == NULL) {
        CloseHandle(mapping);
        errno = ENOMEM;
        return -1;
    }
    map->data = (const uint8_t *)data;
    map->size = (size_t)size;
    map->handle = mapping;
    return 0;
}

void tool_map_release(struct ToolMap *map, const void *data, size_t size)
{
    const uint8_t *p = (const uint8_t *)data;
    if (map == NULL || map->data == NULL || p < map->data || p >= map->data + map->size)
        return;
    const size_t left = map->size - (size_t)(p - map->data);
    /* Unlocking pages that are not locked takes them out of the process's
     * working set (it then fails with ERROR_NOT_LOCKED, which says nothing
     * here); they are read from the file again when touched. */
    VirtualUnlock((LPVOID)p, size < left ? size : left);
}

void tool_unmap(struct ToolMap *map)
{
    if (map->data == NULL)
        return;
    UnmapViewOfFile(map->data);
    CloseHandle((HANDLE)map->handle);
    map->data = NULL;
    map->size = 0;
    map->handle = NULL;
}

void tool_map_fault_output(const struct ToolMap *map, const char *text)
{
    /* Windows lets no file shrink under a mapped view: nothing to say. */
    (void)map;
    (void)text;
}
