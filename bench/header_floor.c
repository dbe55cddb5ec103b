/* The floor of a header load: list a folder, then for every "*.eml" file open
 * it, read it in steps of 4096 bytes up to the first blank line, and close it.
 * Nothing is decoded or kept. bench/header_load.py builds and times it.
 *     header_floor FOLDER
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int HasBlankLine(const char* data, size_t size) {
  return memmem(data, size, "\r\n\r\n", 4) != NULL || memmem(data, size, "\n\n", 2) != NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: header_floor FOLDER\n");
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (!dir) {
    perror(argv[1]);
    return 1;
  }
  size_t folderLen = strlen(argv[1]);
  char path[8192];
  memcpy(path, argv[1], folderLen);
  if (folderLen == 0 || path[folderLen - 1] != '/') path[folderLen++] = '/';
  size_t files = 0, headerBytes = 0, capacity = 1 << 16;
  char* buffer = malloc(capacity);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    size_t len = strlen(entry->d_name);
    if (entry->d_name[0] == '.' || len <= 4 || strcasecmp(entry->d_name + len - 4, ".eml") != 0) continue;
    if (folderLen + len + 1 > sizeof path) continue;
    memcpy(path + folderLen, entry->d_name, len + 1);
    /* By full path, as a program that keeps each message's path opens it. */
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t have = 0;
    for (;;) {
      if (have + 4096 > capacity) buffer = realloc(buffer, capacity *= 2);
      ssize_t got = read(fd, buffer + have, 4096);
      if (got <= 0) break;
      /* Look from a little before the new bytes: a blank line may straddle two reads. */
      size_t from = have >= 3 ? have - 3 : 0;
      have += (size_t)got;
      if (HasBlankLine(buffer + from, have - from)) break;
    }
    close(fd);
    headerBytes += have;
    ++files;
  }
  closedir(dir);
  free(buffer);
  printf("%zu files, %zu bytes read\n", files, headerBytes);
  return 0;
}
