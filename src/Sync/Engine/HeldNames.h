#pragma once

#include "HighLevel/SerializableMetadata.h"
#include "Sync/Disk/IFileSystem.h"

#include <map>
#include <unordered_map>

namespace Halmora::Simple {

/// What one folder on the disk holds for the names that the Caskel lists in it: the entry that each name
/// reaches, and the names that reach one entry.
///
/// A volume that ignores letter case holds names of several spellings in one entry, and which letters it
/// folds is its own affair; so the answer comes from the volume, never from comparing names. An entry is
/// known by the name under which the folder lists it: a listed name that the folder lists too is an entry of
/// its own (two such names are two entries, even where they are links to one file), and any other listed name
/// reaches the entry whose identity the volume finds under it. On a volume that heeds case every name reaches
/// an entry of its own or nothing.
///
/// Several directories may list names in one folder: two directories whose names such a volume holds in one
/// entry are one folder, which holds the children of both.
///
/// Made from one listing of the folder and one lookup for each listed name that the listing lacks: a look at
/// one moment. Once made it is only read, from any thread.
class HeldNames {
public:
    /// By the folder's own names; without a status where that couldn't be had.
    using LocalEntries = std::unordered_map<std::wstring, std::optional<Strategy::EntryStatus>>;

    /// A listed name, and the directory that lists it.
    struct Name {
        Uri directory;
        HighLevel::ChildEntry child;
    };

    enum class Reach {
        Nothing,
        Entry,
        /// The folder couldn't be listed, or the name looked up, or what the volume finds under it is not
        /// one entry that the listing shows.
        Unknown
    };

    /// Lists the folder at `path`, which ends in "/".
    HeldNames(const Strategy::IFileSystem& disk, const std::wstring& path, std::vector<Name> names);
    /// With a listing of the folder that the caller has taken; nothing is known without one.
    HeldNames(const Strategy::IFileSystem& disk, const std::wstring& path,
              std::optional<LocalEntries> listing, std::vector<Name> names);

    bool canTell() const { return onDisk.has_value(); }
    bool isListed(const Uri& child) const { return byUri.contains(child); }
    /// Unknown for a child that wasn't given.
    Reach reachOf(const Uri& child) const;
    /// The folder's name of the entry that the child's name reaches, and what the listing found there; null
    /// unless it reaches one.
    const LocalEntries::value_type* entryOf(const Uri& child) const;
    /// The listed names that reach the entry, in the order in which they were given.
    std::vector<const Name*> namesAt(const std::wstring& entry) const;
    /// The other listed names that reach the child's entry.
    std::vector<const Name*> othersAt(const Uri& child) const;
    /// The listed names that the volume couldn't answer for.
    std::vector<const Name*> unanswered() const;

private:
    struct Answer {
        Reach reach = Reach::Unknown;
        std::wstring entry;
    };

    using ByIdentity = std::multimap<std::pair<std::uint64_t, std::uint64_t>, const std::wstring*>;

    void answer(const Strategy::IFileSystem& disk, const std::wstring& path);
    Answer lookUp(const Strategy::IFileSystem& disk, const std::wstring& path, ByIdentity& byIdentity) const;
    const Answer* answerOf(const Uri& child) const;

    std::optional<LocalEntries> onDisk;
    /// There is no folder, or a link in its place: what lies behind is none of the Caskel's.
    bool isEmpty = false;
    std::vector<Name> listed;
    std::vector<Answer> answers;
    std::map<Uri, std::size_t> byUri;
    std::unordered_map<std::wstring, std::vector<std::size_t>> byEntry;
};

} // namespace Halmora::Simple
