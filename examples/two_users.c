/*
 * Alice and Bob share a folder. scripts/demo runs this program twice, once as each of them:
 *
 *     two-users alice|bob DIRECTORY HOST
 *
 * DIRECTORY/service holds the service's certificates and mail, and each user's machine is a folder beside it.
 * The two take turns: a line on standard output is the other's cue on standard input. The story goes to
 * standard error.
 */

#include <halmora.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define TEXT_SIZE 4096
#define SAY(...) (fprintf(stderr, "%-6s", me), fprintf(stderr, __VA_ARGS__), fputc('\n', stderr))
#define CHECK(condition) ((condition) ? (void)0 : (SAY("FAILED: %s", #condition), exit(EXIT_FAILURE)))

static const char* me;
static const char* directory;
static wchar_t folder[TEXT_SIZE];

/* ---- What any client needs ---- */

static kel_wstring text(const wchar_t* characters)
{
    const kel_wstring result = {(uint32_t)wcslen(characters), (wchar_t*)characters};
    return result;
}

static void show_progress(uint32_t label_length, wchar_t* label, int32_t type, int32_t action,
                          uint32_t path_length, wchar_t* path, float progress, uint32_t uri_length,
                          wchar_t* uri, bool finished, bool failed)
{
    if (type == KEL_FILE_TYPE_FILE && (progress > 0 || finished || failed))
        fprintf(stderr, "%-6s  %-4s %-14ls %3.0f%%%s\n", me, action == KEL_SYNC_UPLOAD ? "up" : "down", path,
                progress * 100, failed ? "  failed" : "");

    kel_free_wstring((kel_wstring){label_length, label});
    kel_free_wstring((kel_wstring){path_length, path});
    kel_free_wstring((kel_wstring){uri_length, uri});
}

static int32_t status_of(kel_wstring caskel)
{
    const kel_group group = kel_get_group(caskel);
    const int32_t status = group.status;
    kel_free_group(group);
    return status;
}

static void show_members(kel_wstring caskel, uint32_t expected)
{
    static const char* const roles[] = {"", "reader", "editor", "manager", "owner"};
    const kel_group group = kel_get_group(caskel);
    SAY("\"%ls\" now has these members:", group.name.data);
    for (uint32_t i = 0; i < group.members.count; ++i)
        SAY("  %ls (%s)", group.members.items[i].email.data, roles[group.members.items[i].permission]);
    CHECK(group.members.count == expected);
    kel_free_group(group);
}

/* ---- Files and turns ---- */

static FILE* open_file(const char* place, const char* name, const char* mode)
{
    char path[TEXT_SIZE];
    snprintf(path, sizeof path, "%s/%s/%s", directory, place, name);
    return fopen(path, mode);
}

static kel_byte_array read_file(const char* place, const char* name, char content[TEXT_SIZE])
{
    FILE* file = open_file(place, name, "r");
    CHECK(file != NULL);
    const kel_byte_array bytes = {(uint32_t)fread(content, 1, TEXT_SIZE - 1, file), (uint8_t*)content};
    content[bytes.length] = '\0';
    fclose(file);
    return bytes;
}

static void write_note(const char* name, const char* content)
{
    FILE* file = open_file(me, name, "w");
    CHECK(file != NULL && fputs(content, file) >= 0 && fclose(file) == 0);
    SAY("writes %s: \"%s\"", name, content);
}

/* Large enough for its transfers to report progress. */
static void write_photo(const char* name)
{
    FILE* file = open_file(me, name, "wb");
    CHECK(file != NULL);
    for (long i = 0; i < 1000000; ++i)
        fputc(rand(), file);
    CHECK(fclose(file) == 0);
    SAY("adds %s", name);
}

static void expect_note(const char* name, const char* expected)
{
    char content[TEXT_SIZE];
    read_file(me, name, content);
    SAY("reads %s: \"%s\"", name, content);
    CHECK(strcmp(content, expected) == 0);
}

static void wait_for_turn(void)
{
    CHECK(getchar() == '\n');
}

static void end_turn(void)
{
    CHECK(putchar('\n') == '\n' && fflush(stdout) == 0);
}

static void let_the_other_act(void)
{
    end_turn();
    wait_for_turn();
}

/* ---- The story ---- */

static void start_core(kel_wstring profile, kel_wstring host)
{
    char root[TEXT_SIZE], users[TEXT_SIZE], server[TEXT_SIZE];
    kel_set_callbacks(show_progress, NULL, NULL, NULL);
    CHECK(kel_core_init(profile, 0, host, host, read_file("service", "root-ca.pem", root),
                        read_file("service", "user-ca.pem", users),
                        read_file("service", "server-ca.pem", server)) == KEL_CORE_INITIALISED);
    CHECK(kel_rp_pregen_usersignkey(0) == KEL_PREGEN_OK);
}

static void sign_up(kel_wstring profile, const wchar_t* email, const wchar_t* name, const wchar_t* password)
{
    SAY("registers as %ls", email);
    CHECK(kel_reg_register_user(profile, text(email), text(password), text(name), text(L"Example"),
                                text(L"")) == KEL_USER_NOT_VERIFIED);

    char mailbox[TEXT_SIZE], mail[TEXT_SIZE];
    wchar_t code[TEXT_SIZE];
    snprintf(mailbox, sizeof mailbox, "%ls", email);
    read_file("service/mail", mailbox, mail);
    swprintf(code, TEXT_SIZE, L"%s", strtok(mail, "\n"));

    SAY("enters the code from the mail, and gets a certificate");
    CHECK(kel_reg_verify_code(text(code)) == KEL_USER_VERIFIED);
    CHECK(kel_reg_verify_check(text(password)) == KEL_USER_OK);
    kel_lp_init(profile);
    kel_init_groups();
}

static void push(void)
{
    SAY("pushes");
    int32_t result = kel_push(text(folder));
    for (int retries = 3; result == KEL_PUSH_AGAIN && retries > 0; --retries)
        result = kel_push_hints(text(folder));
    CHECK(result == KEL_PUSH_NOTHING_PENDING);
}

static void pull(void)
{
    SAY("pulls");
    kel_pull(text(folder));
}

static void alice(kel_wstring profile)
{
    const kel_user_permission bob = {text(L"bob@example.com"), KEL_PERMISSION_EDITOR};

    sign_up(profile, L"alice@example.com", L"Alice", L"alice's long password");
    SAY("creates the Caskel \"Holiday\" and mounts it");
    const kel_wstring caskel = kel_create_group(text(L"Holiday"), text(KEL_CLOUD_TYPE));
    CHECK(caskel.length != KEL_INVALID_LENGTH);
    kel_mount_group(caskel, text(folder));
    write_note("Holiday/plan.txt", "We meet at the lighthouse.");
    write_photo("Holiday/beach.raw");
    push();
    let_the_other_act();

    SAY("invites Bob as an editor, and tells him a password");
    CHECK(kel_invite_user(caskel, bob, text(L"seagull")) == KEL_SUCCEEDED);
    let_the_other_act();

    SAY("receives Bob's answer, and wraps the Caskel's key for him");
    CHECK(kel_handle_messages() == KEL_MESSAGES_DONE);
    show_members(caskel, 2);
    let_the_other_act();

    SAY("hasn't seen Bob's change, and edits the same file");
    write_note("Holiday/plan.txt", "We meet at the windmill.");
    push();
    SAY("has met a conflict, and both versions are kept");
    expect_note("Holiday/plan.txt", "We meet at the harbour.");
    expect_note("Holiday/plan - 1.txt", "We meet at the windmill.");
    let_the_other_act();

    SAY("removes Bob, which gives the Caskel a new key");
    CHECK(kel_remove_user(caskel, bob.user) == KEL_SUCCEEDED);
    show_members(caskel, 1);
    write_note("Holiday/surprise.txt", "Bob gets a bicycle.");
    push();
    end_turn();
    kel_free_wstring(caskel);
}

static void bob(kel_wstring profile)
{
    wait_for_turn();
    sign_up(profile, L"bob@example.com", L"Bob", L"bob's long password");
    let_the_other_act();

    CHECK(kel_handle_messages() == KEL_MESSAGES_DONE);
    const kel_share_request_array requests = kel_get_share_requests();
    CHECK(requests.count == 1);
    const kel_share_request invitation = requests.items[0];
    SAY("accepts the invitation of %ls to \"%ls\"", invitation.senderName.data, invitation.groupName.data);
    CHECK(kel_accept_share_request(invitation.requestId, text(L"seagull")) == KEL_SUCCEEDED);
    let_the_other_act();

    SAY("receives the confirmation, and mounts the Caskel");
    CHECK(kel_handle_messages() == KEL_MESSAGES_DONE);
    CHECK(status_of(invitation.groupUri) == KEL_GROUP_READY);
    kel_mount_group(invitation.groupUri, text(folder));
    pull();
    expect_note("Holiday/plan.txt", "We meet at the lighthouse.");
    write_note("Holiday/plan.txt", "We meet at the harbour.");
    push();
    let_the_other_act();

    pull();
    expect_note("Holiday/plan - 1.txt", "We meet at the windmill.");
    let_the_other_act();

    pull();
    kel_refresh_group(invitation.groupUri);
    CHECK(status_of(invitation.groupUri) == KEL_GROUP_ACCESS_LOST);
    CHECK(open_file(me, "Holiday/surprise.txt", "r") == NULL);
    SAY("has lost access: he keeps what he had, and gets nothing new");
    expect_note("Holiday/plan.txt", "We meet at the harbour.");
    kel_free_share_request_array(requests);
}

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "alice") != 0 && strcmp(argv[1], "bob") != 0)) {
        fputs("Usage: two-users alice|bob DIRECTORY HOST\n", stderr);
        return EXIT_FAILURE;
    }
    setlocale(LC_CTYPE, "C.UTF-8");
    me = argv[1];
    directory = argv[2];

    wchar_t profile[TEXT_SIZE], host[TEXT_SIZE];
    swprintf(profile, TEXT_SIZE, L"%s/%s/Profile/", directory, me);
    swprintf(folder, TEXT_SIZE, L"%s/%s/Holiday", directory, me);
    swprintf(host, TEXT_SIZE, L"%s", argv[3]);

    start_core(text(profile), text(host));
    if (strcmp(me, "alice") == 0)
        alice(text(profile));
    else
        bob(text(profile));
    CHECK(kel_core_dispose() == KEL_CORE_DISPOSED);
    return EXIT_SUCCESS;
}
