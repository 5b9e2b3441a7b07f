#pragma once

#include "Util/ASN1/Record.h"
#include "Util/Logging.h"

#include <boost/iterator/filter_iterator.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace Halmora::Util {

enum MergeState : std::int32_t {
    /// In step with the service's copy.
    MS_Old = 0,
    /// Added or replaced here, and not uploaded yet.
    MS_New = 1,
    /// A tombstone: removed here, and not uploaded yet.
    MS_Removed = 2
};

/// A value of a `MergeableMap`, with the random version that tells it from every other value that any machine
/// ever stored under its key. Copies keep the version.
template <class Value>
struct MergeRecord {
    static constexpr std::size_t versionSize = 16;

    /// The earlier versions follow the state, where a reader that doesn't know them passes over them.
    void DEREncode(BufferedTransformation& target) const
    {
        ASN1::encodeSequence(target, value, version, ASN1::EnumeratedField{state}, [this](auto& rest) {
            for (const SecByteBlock& earlier : earlierVersions)
                CryptoPP::DEREncodeOctetString(rest, earlier);
        });
    }

    void BERDecode(BufferedTransformation& source)
    {
        ASN1::decodeSequence(
            source, value, version, [this](auto& rest) { state = decodeState(rest); },
            [this](auto& rest) {
                earlierVersions.clear();
                byte next = 0;
                while (!rest.EndReached() && rest.Peek(next) && next == CryptoPP::OCTET_STRING)
                    CryptoPP::BERDecodeOctetString(rest, earlierVersions.emplace_back());
            },
            ASN1::ignoredRest);
    }

    bool isOrFollows(const SecByteBlock& other) const
    {
        return version == other || std::ranges::find(earlierVersions, other) != earlierVersions.end();
    }

    /// Any one octet after leading zeros. Unlike other ENUMERATED fields, an empty one reads as 0.
    static MergeState decodeState(BufferedTransformation& source)
    {
        byte tag = 0;
        std::size_t length = 0;
        if (!source.Get(tag) || tag != CryptoPP::ENUMERATED || !CryptoPP::BERLengthDecode(source, length) ||
            length > source.MaxRetrievable())
            CryptoPP::BERDecodeError();
        SecByteBlock content(length);
        source.Get(content, length);
        const auto significant =
            std::find_if(content.begin(), content.end(), [](byte octet) { return octet != 0; });
        if (content.end() - significant > 1)
            CryptoPP::BERDecodeError();
        return static_cast<MergeState>(significant == content.end() ? 0 : *significant);
    }

    Value value{};
    MergeState state = MS_New;
    SecByteBlock version = randomBytes(versionSize);
    /// Of the records that this one replaced here, or whose removal it carries on. The service may still
    /// hold any of them until it has answered an upload, and none may come back. A merge keeps only the one
    /// that the service holds, and an upload's copy has none.
    std::vector<SecByteBlock> earlierVersions;
    /// Whether a copy that holds this record may have reached the service, even though no upload of it was
    /// confirmed. Not stored: a record read as new counts as such, since the file is written before every
    /// upload.
    bool mayBeOnService = false;
};

/// Lets a map hold objects of a class family by value: copies clone the object, and reading asks
/// `Base::createFromBER` for a new one.
template <class Base>
class OwnedValue : public ASN1Object {
public:
    OwnedValue(std::unique_ptr<Base> object = nullptr) : object(std::move(object)) {}
    OwnedValue(const OwnedValue& other) : object(other.object ? other.object->clone() : nullptr) {}
    OwnedValue(OwnedValue&&) noexcept = default;

    OwnedValue& operator=(OwnedValue other) noexcept
    {
        object = std::move(other.object);
        return *this;
    }

    const Base& operator*() const { return *object; }
    const Base* operator->() const { return object.get(); }

    void DEREncode(BufferedTransformation& target) const override
    {
        if (!object)
            throw HALMORA_ERROR(HEC_MergeableMapValueIsNull);
        object->DEREncode(target);
    }

    void BERDecode(BufferedTransformation& source) override { object = Base::createFromBER(source); }

private:
    std::unique_ptr<Base> object;
};

/// A map that several machines change at once, each in its own copy, and that is merged record by record.
/// Look-ups and iteration see the live records only. A plain value without a lock.
///
/// An upload marks the pending records as possibly on the service, sends a copy on which `commit` was called,
/// and afterwards merges that copy back; a download merges the service's copy. docs/formats.md has the rules
/// as a table.
template <class Key, class Value>
class MergeableMap : public ASN1Object {
public:
    using Record = MergeRecord<Value>;
    using Records = std::map<Key, Record>;

    auto begin() const { return liveFrom(records.begin()); }
    auto end() const { return liveFrom(records.end()); }
    bool empty() const { return begin() == end(); }
    auto find(const Key& key) const { return contains(key) ? liveFrom(records.find(key)) : end(); }
    const Records& withTombstones() const { return records; }

    bool contains(const Key& key, bool includeRemoved = false) const
    {
        const auto found = records.find(key);
        return found != records.end() && (includeRemoved || IsLive()(*found));
    }

    /// Throws `HEC_MergeableMapKeyNotFound`.
    const Value& get(const Key& key) const
    {
        if (!contains(key))
            throw HALMORA_ERROR(HEC_MergeableMapKeyNotFound);
        return records.at(key).value;
    }

    /// A change through this reference is no change of the record: it keeps its state and version.
    Value& get(const Key& key) { return const_cast<Value&>(std::as_const(*this).get(key)); }

    /// Whether `insert` would take a record under the key.
    bool mayInsert(const Key& key) const
    {
        const auto found = records.find(key);
        return found == records.end() || found->second.state == MS_New;
    }

    /// Adds a record, or replaces one that wasn't uploaded yet. Throws
    /// `HEC_MergeableMapImmutableObjectCannotBeReset` over any other record, a tombstone included.
    void insert(const Key& key, Value value)
    {
        if (!mayInsert(key))
            throw HALMORA_ERROR(HEC_MergeableMapImmutableObjectCannotBeReset);
        replace(key, std::move(value));
    }

    /// Like `insert`, over whatever is there: for an operation that must not stop half-way.
    void replace(const Key& key, Value value)
    {
        Record record{std::move(value)};
        if (const auto found = records.find(key); found != records.end()) {
            Record& replaced = found->second;
            record.earlierVersions = std::move(replaced.earlierVersions);
            if (replaced.state != MS_New || replaced.mayBeOnService)
                record.earlierVersions.push_back(replaced.version);
        }
        records.insert_or_assign(key, std::move(record));
        added = true;
    }

    /// Leaves a tombstone of a record that the service holds or may hold, so that no merge brings it back.
    void erase(const Key& key)
    {
        const auto found = records.find(key);
        if (found == records.end())
            return;
        Record& record = found->second;
        const bool mayBeOnService = record.mayBeOnService || !record.earlierVersions.empty();
        if (record.state == MS_Old || (record.state == MS_New && mayBeOnService)) {
            record.state = MS_Removed;
            removed = true;
        } else if (record.state == MS_New) {
            records.erase(found);
        }
    }

    /// For the moment a copy is taken for an upload: whatever its answer, the service may hold every pending
    /// record from then on.
    void markPendingMayBeOnService()
    {
        for (auto& [key, record] : records) {
            if (record.state == MS_New)
                record.mayBeOnService = true;
        }
    }

    /// Whether an upload is due. It may say so after a record was added and erased again.
    bool isDirty() const { return added || removed; }

    void refreshFlags()
    {
        added = holdsRecordIn(MS_New);
        removed = holdsRecordIn(MS_Removed);
    }

    /// Settles all changes, as the service will see them.
    void commit()
    {
        std::erase_if(records, std::not_fn(IsLive()));
        for (auto& [key, record] : records) {
            if (record.state == MS_New)
                record.state = MS_Old;
            record.earlierVersions.clear();
        }
        added = removed = false;
    }

    /// Drops every pending record whose version `isRemoved` names: a copy of it reached the service, and
    /// another machine removed it there. Leaves the flags to `refreshFlags`.
    template <class IsRemoved>
    void dropRemovedElsewhere(IsRemoved isRemoved)
    {
        std::erase_if(records, [&](const auto& entry) {
            return entry.second.state == MS_New && isRemoved(entry.second.version);
        });
    }

    /// The remote record wins, unless it is the very version that was removed or replaced here. Leaves the
    /// flags to `refreshFlags`.
    void merge(const MergeableMap& remote)
    {
        Records merged;
        for (const auto& [key, theirs] : remote.records) {
            if (theirs.state != MS_Old)
                HALMORA_LOG(Error, HALMORA_ERROR(HEC_MergeableMapMergedRecordIsNotOld));
            merged.emplace(key, mergedWith(key, theirs));
        }
        for (const auto& [key, ours] : records) {
            if (ours.state != MS_Removed && !merged.contains(key))
                merged.emplace(key, ours.state == MS_Old ? tombstoneOf(ours) : withoutEarlierVersions(ours));
        }
        records = std::move(merged);
    }

    void DEREncode(BufferedTransformation& target) const override
    {
        ASN1::encodeRecord(target, Tag::MergeableMap, [this](BufferedTransformation& entries) {
            for (const auto& entry : records)
                ASN1::encodeSequence(entries, entry.first, [&](auto& rest) { entry.second.DEREncode(rest); });
        });
    }

    /// After a failure the map holds the records that were read before it.
    void BERDecode(BufferedTransformation& source) override
    {
        ASN1::BERGeneralDecoder entries(source, Tag::MergeableMap);
        *this = {};
        while (!entries.EndReached())
            readEntry(entries);
        entries.MessageEnd();
    }

private:
    struct IsLive {
        bool operator()(const typename Records::value_type& entry) const
        {
            return entry.second.state != MS_Removed;
        }
    };

    static Record tombstoneOf(Record record)
    {
        record.state = MS_Removed;
        return record;
    }

    /// For a record whose key the service now holds in another version, or not at all.
    static Record withoutEarlierVersions(Record record)
    {
        record.earlierVersions.clear();
        return record;
    }

    auto liveFrom(typename Records::const_iterator position) const
    {
        return boost::make_filter_iterator(IsLive(), position, records.end());
    }

    bool holdsRecordIn(MergeState state) const
    {
        return std::ranges::any_of(records,
                                   [state](const auto& entry) { return entry.second.state == state; });
    }

    Record mergedWith(const Key& key, const Record& theirs) const
    {
        const auto found = records.find(key);
        const Record* ours = found == records.end() ? nullptr : &found->second;
        if (!ours || !ours->isOrFollows(theirs.version))
            return theirs;
        if (ours->state == MS_New && ours->version != theirs.version) {
            Record kept = *ours;
            kept.earlierVersions = {theirs.version};
            return kept;
        }
        if (ours->state == MS_Removed)
            return tombstoneOf(theirs);
        return theirs;
    }

    void readEntry(BufferedTransformation& entries)
    {
        Key key{};
        Record record{.version = SecByteBlock(), .mayBeOnService = true};
        ASN1::decodeSequence(
            entries, key, [&](auto& rest) { record.BERDecode(rest); }, ASN1::ignoredRest);
        added |= record.state == MS_New;
        removed |= record.state == MS_Removed;
        records.insert_or_assign(std::move(key), std::move(record));
    }

    Records records;
    bool added = false;
    bool removed = false;
};

} // namespace Halmora::Util
