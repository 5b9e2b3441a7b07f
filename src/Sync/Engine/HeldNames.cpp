/*
 * Works out which disk entry each name listed for one folder reaches. Both constructors settle the
 * folder's listing and then run answer, which goes by the listing for a name that it holds and
 * otherwise asks the volume through lookUp. The results stand in answers, index for index with
 * listed, and byUri and byEntry lead back to them. The queries read only these members and never
 * go back to the disk.
 */
#include "Sync/Engine/HeldNames.h"

#include "Util/HalmoraError.h"

namespace Halmora::Simple {
namespace {

/// What is gone, or a link or file in the folder's place, holds no name; a folder that can't be read may.
bool isNoFolder(const Strategy::IFileSystem& disk, const std::wstring& path)
{
    try {
        return disk.getStatus(path).kind != Strategy::EntryKind::Directory;
    } catch (const HalmoraError&) {
        return false;
    }
}

} // namespace

using Strategy::EntryKind;

HeldNames::HeldNames(const Strategy::IFileSystem& disk, const std::wstring& path, std::vector<Name> names)
    : listed(std::move(names))
{
    if (auto entries = disk.getChildren(path)) {
        onDisk.emplace(entries->size());
        for (Strategy::DirectoryEntry& entry : *entries)
            onDisk->emplace(std::move(entry.name), entry.status);
    } else if (isNoFolder(disk, path)) {
        // An empty listing, unlike none, lets canTell say yes. With isEmpty set, answer gives
        // Nothing without a lookup, which could otherwise pass through a link in the folder's
        // place.
        onDisk.emplace();
        isEmpty = true;
    }
    answer(disk, path);
}

HeldNames::HeldNames(const Strategy::IFileSystem& disk, const std::wstring& path,
                     std::optional<LocalEntries> listing, std::vector<Name> names)
    : onDisk(std::move(listing)), listed(std::move(names))
{
    answer(disk, path);
}

void HeldNames::answer(const Strategy::IFileSystem& disk, const std::wstring& path)
{
    // Filled by the first lookUp that needs it and shared by the later ones, so the listing is
    // normally indexed once.
    ByIdentity byIdentity;
    answers.reserve(listed.size());
    for (std::size_t index = 0; index < listed.size(); ++index) {
        const std::wstring& name = listed[index].child.name;
        // A URI given twice keeps its first index here, though each of its names still gets an
        // answer of its own.
        byUri.emplace(listed[index].child.uri, index);
        Answer& found = answers.emplace_back();
        if (!onDisk)
            continue;
        // An entry listed without a status stays Unknown: something is there, so Nothing would be
        // wrong.
        if (const auto own = onDisk->find(name); own != onDisk->end())
            found = own->second ? Answer{Reach::Entry, name} : Answer{};
        else
            found = isEmpty ? Answer{Reach::Nothing, {}} : lookUp(disk, path + name, byIdentity);
        // If the folder lists only "a.txt" and the volume ignores case, the names "A.txt" and
        // "a.txt" at indexes 0 and 1 both end up under "a.txt".
        if (found.reach == Reach::Entry)
            byEntry[found.entry].push_back(index);
    }
}

/// A name that the folder doesn't list reaches, on a volume that ignores case, the entry of another spelling.
HeldNames::Answer HeldNames::lookUp(const Strategy::IFileSystem& disk, const std::wstring& path,
                                    ByIdentity& byIdentity) const
{
    Strategy::EntryStatus status;
    try {
        status = disk.getStatus(path);
    } catch (const HalmoraError&) {
        // A failed lookup doesn't show that the name is free, so the answer is Unknown.
        return {};
    }
    if (status.kind == EntryKind::Missing)
        return {Reach::Nothing, {}};

    if (byIdentity.empty()) {
        for (const auto& [name, entry] : *onDisk) {
            if (entry)
                byIdentity.emplace(entry->identity(), &name);
        }
    }
    // None where the entry came after the listing, several where links share it: which one the name
    // reaches, only the next look can tell.
    const auto [first, last] = byIdentity.equal_range(status.identity());
    if (first == last || std::next(first) != last)
        return {};
    return {Reach::Entry, *first->second};
}

const HeldNames::Answer* HeldNames::answerOf(const Uri& child) const
{
    const auto found = byUri.find(child);
    return found == byUri.end() ? nullptr : &answers[found->second];
}

HeldNames::Reach HeldNames::reachOf(const Uri& child) const
{
    const Answer* answer = answerOf(child);
    return answer ? answer->reach : Reach::Unknown;
}

const HeldNames::LocalEntries::value_type* HeldNames::entryOf(const Uri& child) const
{
    const Answer* answer = answerOf(child);
    if (!answer || answer->reach != Reach::Entry)
        return nullptr;
    // The find can't miss, as an Entry answer takes its name from a key of onDisk.
    return &*onDisk->find(answer->entry);
}

std::vector<const HeldNames::Name*> HeldNames::namesAt(const std::wstring& entry) const
{
    std::vector<const Name*> names;
    if (const auto found = byEntry.find(entry); found != byEntry.end()) {
        for (const std::size_t index : found->second)
            names.push_back(&listed[index]);
    }
    return names;
}

std::vector<const HeldNames::Name*> HeldNames::othersAt(const Uri& child) const
{
    const Answer* answer = answerOf(child);
    if (!answer || answer->reach != Reach::Entry)
        return {};
    std::vector<const Name*> others = namesAt(answer->entry);
    // Compares URIs, so a child given twice doesn't count as its own other.
    std::erase_if(others, [&](const Name* other) { return other->child.uri == child; });
    return others;
}

std::vector<const HeldNames::Name*> HeldNames::unanswered() const
{
    std::vector<const Name*> names;
    for (std::size_t index = 0; index < listed.size(); ++index) {
        if (answers[index].reach == Reach::Unknown)
            names.push_back(&listed[index]);
    }
    return names;
}

} // namespace Halmora::Simple
