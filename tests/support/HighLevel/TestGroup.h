#pragma once

#include "HighLevel/GroupInfo.h"
#include "support/HighLevel/MemoryLocalLog.h"
#include "support/ICA/TestUsers.h"

namespace Halmora::Testing {

inline const SettableCanSyncProvider alwaysSync(true);

/// One user on one machine, and his view of the group.
struct GroupMember {
    /// His account on the store, as a group lists it.
    ICA::CloudAccounts accounts() const { return {{store->getRootUri(), email}}; }

    /// Replaces `group` by one that knows only the Uri, and has yet to be downloaded.
    void startFrom(const Uri& groupUri);
    /// Replaces `group` by what the log holds, as after a restart.
    void restart();

    std::wstring email;
    ICA::AgreementCredentials credentials;
    std::shared_ptr<LowLevel::ILowLevelFileSystem> store;
    std::shared_ptr<MemoryLocalLog> log = std::make_shared<MemoryLocalLog>();
    std::shared_ptr<HighLevel::GroupInfo> group = nullptr;
};

/// A group named "Shared" that its owner, `ownerEmail`, has created and uploaded. Its users are those of
/// `testUser`. A step of the set-up that fails throws.
class TestGroup {
public:
    /// Gives the store that is signed in as a user. It is called once per address.
    using Stores = std::function<std::shared_ptr<LowLevel::ILowLevelFileSystem>(const std::wstring& email)>;

    static constexpr wchar_t ownerEmail[] = L"owner@example.com";

    /// On an in-memory cloud of its own.
    TestGroup();
    explicit TestGroup(Stores stores);

    const Uri& uri() const { return groupUri; }
    GroupMember& owner() { return user(ownerEmail); }
    /// The same object for the same address, member or not.
    GroupMember& user(const std::wstring& email);
    /// The owner adds the user, and every member downloads the group.
    GroupMember& add(const std::wstring& email, FilePermissionType permission);

private:
    const Stores stores;
    std::map<std::wstring, GroupMember> users;
    Uri groupUri;
};

} // namespace Halmora::Testing
