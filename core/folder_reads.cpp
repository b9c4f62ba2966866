#include "core/folder_reads.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_syncs{0};
std::mutex g_folderLock;
std::string g_folder;  // normalised, without a final separator

std::string Normalised(const std::filesystem::path& folder)
{
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

void NoteFolderRead(const std::filesystem::path& folder)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const std::string text = Normalised(folder);
    std::lock_guard<std::mutex> guard(g_folderLock);
    if (g_counting.load() && text == g_folder)
        ++g_reads;
}

void NoteFolderSync(const std::filesystem::path& folder)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const std::string text = Normalised(folder);
    std::lock_guard<std::mutex> guard(g_folderLock);
    if (g_counting.load() && text == g_folder)
        ++g_syncs;
}

void CountFolderReads(const std::filesystem::path& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_folder = Normalised(folder);
    g_reads = 0;
    g_syncs = 0;
    g_counting = true;
}

uint64_t CountedFolderReads()
{
    return g_reads.load();
}

uint64_t CountedFolderSyncs()
{
    return g_syncs.load();
}

void StopCountingFolderReads()
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_counting = false;
    g_folder.clear();
    g_reads = 0;
    g_syncs = 0;
}
