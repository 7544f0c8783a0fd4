#pragma once
// The map operations' way of sharing work among threads.
#include <functional>

// Runs body(chunk) for every chunk in 0..chunks-1 on up to `workers` threads,
// the calling thread among them. Chunks are handed out in increasing order, so
// when a chunk stops the work, every earlier chunk has been taken already.
void RunChunks(int chunks, int workers, const std::function<void(int)>& body);
