#include "LowLevel/Service/ChangeListing.h"

#include "LowLevel/ILowLevelFileInfoBinder.h"
#include "Util/StringHelper.h"

#include <utility>

namespace Halmora::LowLevel::Impl {

namespace {

constexpr char filesKey[] = "ChangedFiles";
/// The longest name of a member that is read, as long as a changed file may be. The service's are a few
/// letters, and every name also counts against the bound of the members beside the files.
constexpr JsonBound keyBound{changedFileBound.bytes, 1};

/// How the service may name the share that was asked about.
constexpr char askedShareName[] = "unknown";
/// What a hint takes beyond its text: itself, and its node of the index.
constexpr std::size_t hintOverhead = sizeof(ChangeHint) + sizeof(std::size_t) + 4 * sizeof(void*);

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t costOf(const ChangeHint& hint)
{
    const Uri& uri = hint.uri;
    const std::size_t characters =
        uri.scheme.size() + uri.authority.size() + uri.path.size() + uri.fileID.size() + hint.etag.size();
    return hintOverhead + characters * sizeof(wchar_t);
}

} // namespace

auto JsonValueText::take(char c) -> Step
{
    if (kind == Kind::Unknown)
        kind = c == '{' || c == '[' ? Kind::Container : c == '"' ? Kind::String : Kind::Scalar;
    if (kind == Kind::Scalar && (c == ',' || c == '}' || c == ']' || isSpace(c)))
        return Step::EndedBefore;
    if (kept.size() >= bound.bytes)
        return Step::Refused;
    kept += c;

    if (const bool wasOpen = strings.isOpen(); strings.belongs(c)) {
        if (!wasOpen && kind == Kind::Scalar)
            return Step::Refused;
        return wasOpen && !strings.isOpen() && kind == Kind::String ? Step::Ended : Step::Within;
    }
    switch (c) {
    // A comment, which could hide a quote from this count but not from the parser, or a zero byte, where the
    // parser would stop.
    case '/':
    case '\0': return Step::Refused;
    case ',': ++counted; break;
    case '{':
    case '[':
        if (kind == Kind::Scalar)
            return Step::Refused;
        ++counted;
        ++depth;
        break;
    case '}':
    case ']':
        if (--depth == 0)
            return Step::Ended;
        break;
    default: break;
    }
    return counted >= bound.values ? Step::Refused : Step::Within;
}

ChangeListReader::ChangeListReader(std::wstring share, std::size_t maxHintBytes)
    : share(std::move(share)), shareName(StringHelper::toUtf8(this->share)), maxHintBytes(maxHintBytes)
{}

bool ChangeListReader::read(std::string_view bytes)
{
    for (const char c : bytes) {
        if (!readChar(c)) {
            malformed = true;
            return false;
        }
    }
    return true;
}

bool ChangeListReader::readChar(char c)
{
    if (part == Part::Key || part == Part::Value || part == Part::File)
        return take(piece.take(c), c);
    return readOutside(c);
}

/// False for a character that no list has there.
bool ChangeListReader::readOutside(char c)
{
    if (isSpace(c))
        return true;

    switch (part) {
    case Part::Start: part = Part::Open; return c == '{';
    case Part::Open:
    case Part::BeforeKey:
        if (c == '}' && part == Part::Open) {
            part = Part::End;
            return true;
        }
        piece = JsonValueText(keyBound);
        part = Part::Key;
        return c == '"' && take(piece.take(c), c);
    case Part::AfterKey: part = Part::BeforeValue; return c == ':';
    case Part::BeforeValue:
        if (key == filesKey && c == '[') {
            part = Part::FilesOpen;
            return true;
        }
        piece = JsonValueText(restLeft);
        part = Part::Value;
        return take(piece.take(c), c);
    case Part::FilesOpen:
    case Part::BeforeFile:
        if (c == ']' && part == Part::FilesOpen) {
            part = Part::AfterValue;
            return true;
        }
        piece = JsonValueText(changedFileBound);
        part = Part::File;
        return c == '{' && take(piece.take(c), c);
    case Part::AfterFile: part = c == ',' ? Part::BeforeFile : Part::AfterValue; return c == ',' || c == ']';
    case Part::AfterValue: part = c == ',' ? Part::BeforeKey : Part::End; return c == ',' || c == '}';
    default: return false;
    }
}

bool ChangeListReader::take(JsonValueText::Step step, char c)
{
    using Step = JsonValueText::Step;
    if (step == Step::Within)
        return true;
    if (step == Step::Refused)
        return false;

    const bool finished = part == Part::Key     ? finishKey()
                          : part == Part::Value ? finishValue()
                                                : finishFile();
    return finished && (step == Step::Ended || readOutside(c));
}

/// A name may be spelt with escapes, and is read as the parser reads it. A member given twice refuses the
/// list, as it does a list that is parsed whole.
bool ChangeListReader::finishKey()
{
    const std::optional<Json::Value> name = json->parse(piece.text());
    if (!name || !name->isString() || !keys.insert(name->asString()).second)
        return false;
    if (piece.text().size() >= restLeft.bytes || restLeft.values == 0)
        return false;
    restLeft.bytes -= piece.text().size();
    --restLeft.values;
    key = name->asString();
    part = Part::AfterKey;
    return true;
}

bool ChangeListReader::finishValue()
{
    const std::optional<Json::Value> value = json->parse(piece.text());
    if (!value)
        return false;
    // Within the bound, so neither goes below 0.
    restLeft.bytes -= piece.text().size();
    restLeft.values -= piece.values() + 1;
    rest[key] = *value;
    part = Part::AfterValue;
    return true;
}

bool ChangeListReader::finishFile()
{
    const std::optional<Json::Value> value = json->parse(piece.text());
    if (!value)
        return false;
    try {
        const ChangedFile file = readChangedFile(*value);
        const bool isOfTheShare = file.shareName == shareName || file.shareName == askedShareName;
        if (isOfTheShare && !file.fileName.empty())
            hints->add({Uri(productUriScheme, L"", share, StringHelper::toWide(file.fileName)),
                        StringHelper::toWide(file.etag)});
    } catch (const std::exception&) {
        // A member of the wrong type, or text that isn't UTF-8.
        return false;
    }
    part = Part::AfterFile;
    return !hasTooManyHints();
}

void ChangeHintSet::add(ChangeHint hint)
{
    const std::size_t cost = costOf(hint);
    hints.push_back(std::move(hint));
    if (index.insert(hints.size() - 1).second) {
        heldBytes += cost;
        return;
    }
    const ChangeHint& again = hints.back();
    if (ChangeHint& kept = hints[*index.find(hints.size() - 1)]; kept.etag != again.etag)
        kept.etag = unknownMarker;
    hints.pop_back();
}

std::vector<ChangeHint> ChangeHintSet::take()
{
    index.clear();
    heldBytes = 0;
    return std::exchange(hints, {});
}

void CurlChangeListResponse::prepare(CurlOptions& options)
{
    list.reset();
    CurlJsonDataResponse::prepare(options);
}

std::size_t CurlChangeListResponse::writeBody(std::span<const char> bytes)
{
    if (!isOk())
        return CurlJsonDataResponse::writeBody(bytes);
    if (list.read(std::string_view(bytes.data(), bytes.size())))
        return bytes.size();
    // A reply that is no list is refused at once, as one too long would be.
    tooLong = true;
    return 0;
}

} // namespace Halmora::LowLevel::Impl
