#pragma once

#include "HighLevel/ILocalLog.h"
#include "Sync/Log/LogDatabase.h"

namespace Halmora::Simple {

/// A local log in five SQLite files. Several objects, also of different processes, may use one directory.
class SimpleLocalLog final : public HighLevel::ILocalLog {
public:
    /// The path must end in a separator, else `HEC_LocalLogWrongLogPath`. Makes the directory and the tables
    /// where they are missing, and closes the directory to other users, because the listings hold keys.
    explicit SimpleLocalLog(const std::wstring& logDir);
    /// Deletes the files of a log that can't be opened, so that a new one can take its place.
    static void discard(const std::wstring& logDir);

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

    void deleteRecords(const std::vector<Uri>& uris) override;

    std::unique_ptr<HighLevel::GroupInfoMemento> loadGroup(const Uri& uri) override;
    void saveGroup(const HighLevel::GroupInfoMemento& memento, const Uri& uri) override;
    void deleteGroupEntry(const Uri& uri);

    void addHints(const std::set<LowLevel::ChangeHint>& hints) override;
    std::set<LowLevel::ChangeHint> getHints() override;
    void markHintSynced(const Uri& uri) override;
    void markHintsSynced(const std::set<Uri>& uris) override;

    void addListedHere(const Uri& directory, const std::vector<Uri>& children) override;
    bool isListedHere(const Uri& uri) override;
    void forgetListedHere(const std::vector<Uri>& uris) override;

    void setSetting(int key, const std::wstring& value) override;
    std::wstring getSetting(int key) override;

    void createTables(bool keepExisting) override;

private:
    void addEtagColumn();

    const std::wstring logDir;
    LogDatabase serializableDb{logDir + L"serializable.db"};
    LogDatabase directoryDb{logDir + L"directory.db"};
    LogDatabase fileDb{logDir + L"file.db"};
    LogDatabase dataDb{logDir + L"data.db"};
    LogDatabase hintDb{logDir + L"hint.db"};

    RecordTable serializables;
    RecordTable directories;
    RecordTable files;
    RecordTable groups;
    /// Of each child, the directory that lists it.
    RecordTable listedHere;
};

} // namespace Halmora::Simple
