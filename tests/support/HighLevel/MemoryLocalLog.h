/*
 * Keeps records as byte blocks in four in-memory tables, one per kind of record, each keyed by
 * Uri. The public loads and saves are typed, while the private `load`, `loadAll` and `write` take
 * the table as an argument, so one routine can serve several kinds. All tables share one mutex and
 * one optional count of remaining writes. Operations that belong to the sync engine end in
 * `refuse`.
 */
#pragma once

#include "HighLevel/ILocalLog.h"

#include <mutex>

namespace Halmora::Testing {

/// A local log for tests below the sync engine. It keeps the records' stored bytes, as the real one does.
class MemoryLocalLog final : public HighLevel::ILocalLog {
public:
    /// Lets this many writes succeed and fails all later ones, which is also what a crash leaves behind.
    void failAfterWrites(std::size_t count);
    void stopFailing();

    std::optional<HighLevel::SerializableMemento> loadSerializable(const Uri& uri) override;
    std::map<Uri, HighLevel::SerializableMemento> loadSerializables(const std::vector<Uri>& uris) override;
    std::optional<std::set<Uri>> listSerializables() override;
    void saveSerializable(const HighLevel::SerializableMemento& memento) override;
    void saveSerializables(const std::vector<HighLevel::SerializableMemento>& mementos) override;
    void deleteSerializable(const Uri& uri) override;

    std::optional<HighLevel::DirectoryMemento> loadDirectory(const Uri& uri) override;
    std::set<Uri> findDirectories(const std::vector<Uri>& uris) override;
    void saveDirectory(const HighLevel::DirectoryMemento& memento, const Uri& uri) override;
    void deleteDirectory(const Uri& uri) override;

    std::optional<HighLevel::FileStats> loadFile(const Uri& uri) override;
    std::map<Uri, HighLevel::FileStats> loadFiles(const std::vector<Uri>& uris) override;
    void saveFile(const HighLevel::FileStats& stats, const Uri& uri) override;
    void deleteFileEntry(const Uri& uri) override;

    // Each Uri takes three separate deletions, so the batch isn't atomic: an exception from one
    // leaves the earlier ones done. Group entries are not part of it.
    void deleteRecords(const std::vector<Uri>& uris) override
    {
        for (const Uri& uri : uris) {
            deleteFileEntry(uri);
            deleteDirectory(uri);
            deleteSerializable(uri);
        }
    }

    std::unique_ptr<HighLevel::GroupInfoMemento> loadGroup(const Uri& uri) override;
    void saveGroup(const HighLevel::GroupInfoMemento& memento, const Uri& uri) override;

    /// Only the sync engine has hints and settings: these throw `HEC_NotPermittedOperation`.
    void addHints(const std::set<LowLevel::ChangeHint>&) override { refuse(); }
    std::set<LowLevel::ChangeHint> getHints() override { refuse(); }
    void markHintSynced(const Uri&) override { refuse(); }
    void markHintsSynced(const std::set<Uri>&) override { refuse(); }
    void addListedHere(const Uri&, const std::vector<Uri>&) override { refuse(); }
    bool isListedHere(const Uri&) override { refuse(); }
    void forgetListedHere(const std::vector<Uri>&) override { refuse(); }
    void setSetting(int, const std::wstring&) override { refuse(); }
    std::wstring getSetting(int) override { refuse(); }
    void createTables(bool) override { refuse(); }

private:
    using Table = std::map<Uri, SecByteBlock>;

    // `[[noreturn]]` is what lets overrides with a result, such as `getHints` and `isListedHere`,
    // have no return statement. If this could return, calling them would be undefined behaviour.
    [[noreturn]] static void refuse();

    // `Record` can't be deduced from a table of bytes, so callers have to name it, as in
    // `load<HighLevel::FileStats>(files, uri)`.
    template <class Record>
    std::optional<Record> load(const Table& table, const Uri& uri);
    template <class Record>
    std::map<Uri, Record> loadAll(const Table& table, const std::vector<Uri>& uris);
    /// Without bytes, deletes.
    void write(Table& table, const Uri& uri, const std::optional<SecByteBlock>& bytes);

    // Not recursive: a method that holds it must not call another that locks it. `deleteRecords`
    // takes no lock itself, as it goes through other public methods.
    std::mutex mutex;
    // Being optional, it can tell "no limit" from "zero writes left".
    std::optional<std::size_t> writesLeft;
    Table serializables;
    Table directories;
    Table files;
    Table groups;
};

} // namespace Halmora::Testing
