// The frame of the program: the order in which it starts and ends.
//
// Main sequence: toolkit set-up and a clear screen; the board configuration; the engine's page
// pool; the database set-up; the area and directory tables; the main screen until the operator
// leaves it; then the same steps backwards, and exit code 0. The engine's own initialisation runs
// before all of it (main), so its exit handler releases locks and closes files on every way out.
#pragma once
#include <cstdint>

#include "board/bbs_config.h"
#include "importer/command_line.h"

namespace importer {

// Memory the board's own memory plan leaves to the rest of the program; all free memory but this
// gives its pool of 10 page buffers.
inline constexpr int32_t kProgramReserveBytes = 25000;

// The page pool's size. The board's 10 buffers are a figure of its DOS memory; here the pool is
// larger (it changes no byte on disk, only how often a page is read again), so that the upper
// levels of the six trees stay in it. TRZINT_PAGE_BUFFERS sets the count (8 to 32000; 10 is the
// board's own); without it the count follows the size of the database's index file: a buffer per
// 192 KiB of it (about one per interior page of its trees), at least 1400 (a new or small
// database, whose import keeps a small resident set) and at most 5600. Above 1400 the count never
// takes the last 2 MiB of the free heap, which the tables and the open files need after it.
inline constexpr const char* kPageBuffersSetting = "TRZINT_PAGE_BUFFERS";
inline constexpr int32_t kDefaultPageBuffers = 1400;
inline constexpr int32_t kMostDefaultPageBuffers = 5600;
inline constexpr int64_t kIndexBytesPerPageBuffer = 192 * 1024;
inline constexpr int64_t kHeapLeftByLargerPool = 2 * 1024 * 1024;

// The count the pool takes by default for an index file of `indexBytes` (0 when there is none)
// with `heapFree` bytes of the heap free.
int32_t DefaultPageBuffers(uint64_t indexBytes, int64_t heapFree);

// The length of the index file of the database that `config` names; 0 when it does not exist (a
// new database) or cannot be examined.
uint64_t IndexFileBytes(const board::BbsConfig& config);

// The buffer count asked for: the setting when it is set, else the default for the database that
// `config` names. A setting that is not a count from 8 to 32000 is logged as fatal.
int32_t PageBuffersWanted(const board::BbsConfig& config);

// Starts the engine's page pool with the buffers asked for, or as many as the free memory holds.
// When fewer than 8 page buffers fit, "Not Enough Memory" goes to standard output, then a fatal
// log line with the budget and TRZINT_HEAP_BYTES ends the program (exit code 1). A
// TRZINT_HEAP_BYTES that is no count of bytes is logged as fatal first.
void StartFileEngine(const board::BbsConfig& config);

// Runs the main sequence with the form and returns the exit code (0). A signal that ended the
// main screen ends the program with 128 + its number once the sequence has run backwards. The
// listing and the directory table are those of `cd` (command_line.h); the form offers the CD's
// remembered areas, and every Alt-S remembers the areas before the import starts.
int RunProgram(const CdToImport& cd = {});

// Exit handler that tells the operator, once and after the screen is put back, which variable
// maps a drive letter that a name asked for and that is not mapped. Registered first, so that it
// runs last.
void ShowDriveNotice();

}  // namespace importer
