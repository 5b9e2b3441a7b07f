/*
 * KelvaraCore: the client of an end-to-end encrypted cloud storage and sharing service.
 *
 * This header is the whole interface and its reference manual. It is valid C99 and C++. Link with
 * `pkg-config --cflags --libs KelvaraCore`, or with the CMake package KelvaraCore (target Kelvara::Core).
 *
 * A user has a roaming profile: keys, Caskels and invitations, stored encrypted at the service and merged
 * between the user's machines. A Caskel is a shared encrypted folder; the functions call it a group, and name
 * it by a Uri. A machine's local profile says which Caskels are mounted at which local folders.
 *
 *
 * ORDER OF CALLS
 *
 *   1. kel_set_callbacks    at any time, if at all
 *   2. kel_core_init
 *   3. kel_rp_load_with_password or kel_rp_load_with_masterkey; for a new user kel_reg_register_user,
 *      kel_reg_verify_code and kel_reg_verify_check
 *   4. kel_lp_init          after every log-in or registration
 *   5. kel_init_groups
 *   6. everything else
 *   7. kel_core_dispose
 *
 * A call that comes too early changes nothing and returns its failure value. The core has no timer, and
 * watches no folder: nothing is pushed, pulled or received until you ask for it.
 *
 *
 * RESULTS
 *
 * There is no single value for success. It is
 *
 *   0   for the log-ins, kel_reg_verify_check, kel_rp_set_cloud_credentials and kel_rp_pregen_usersignkey,
 *   1   for kel_core_init, and for the calls that return KEL_SUCCEEDED or KEL_FAILED,
 *   5   for kel_core_dispose and kel_reg_delete_user,
 *   6   for kel_reg_register_user and kel_reg_verify_resend,
 *   7   for kel_reg_verify_code.
 *
 * The results of kel_push, kel_push_hints and kel_handle_messages don't speak of success at all. So compare
 * with the named constants.
 *
 * Unless its description says otherwise, a call that fails returns 0, KEL_USER_ERROR, or an empty string,
 * array or record. The reason is in the error log, which exists once kel_core_init has succeeded, and an
 * unexpected failure is also posted to the service as an error report. No C++ exception leaves the library,
 * and it never writes to standard output. It writes to standard error only why kel_core_init failed when
 * the logs can't be kept.
 *
 *
 * STRINGS AND OWNERSHIP
 *
 * Text is wchar_t, one Unicode code point each, whatever the locale is; a surrogate makes a call fail. File
 * names on disk are UTF-8.
 *
 * Wherever a call takes an e-mail address, it takes it without the white space around it, of whatever kind.
 * An address that has white space, a control or an invisible formatting character inside, or that has no
 * single "@" between other text, makes the call fail before anything is stored or sent, and the log says so.
 *
 * What you pass in stays yours. It is read by its length, needs no terminator and is never written to. A
 * null pointer is fine with a length or count of 0, and makes the call fail with any other.
 *
 * What you get back is yours too, also when it is empty, and so are the strings that a callback is given.
 * Release each once, with the kel_free_ function of its type, which releases everything inside it. A
 * returned string ends in a 0 that its length doesn't count.
 *
 *
 * THREADS
 *
 * Any thread may call any function, and several may call at once. A call returns when its work is done. That
 * can take long: a request that gets no answer is tried six times, over some 23 seconds.
 *
 * The calls marked [exclusive] wait for the calls that are running, a long push or pull included, and make
 * later ones wait. kel_get_group, kel_core_dispose, kel_send_error_details and the two kel_get_version_
 * calls run beside them.
 *
 * A program may exit, or close the library, at any time. Once kel_core_init has succeeded, dlclose leaves
 * the library in memory, in the state that it had.
 *
 *
 * CALLBACKS
 *
 * A callback runs inside the core, on the thread of the call that caused it or on one of the core's two
 * workers, and several may run at once. It must return, without throwing, and must not wait for a thread
 * that is calling the core.
 *
 * A callback may call the functions marked [query], kel_core_dispose, kel_set_callbacks, kel_test and the
 * kel_free_ functions. Any other call from a callback fails at once. During a log-in there is no local
 * profile yet, so no Caskel can be described.
 */

#ifndef HALMORA_H
#define HALMORA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KEL_API __attribute__((visibility("default")))
#else
#define KEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Basic types ====================================================================================== */

/** What most calls return that can be refused. */
enum kel_result {
    KEL_FAILED = 0,
    KEL_SUCCEEDED = 1
};

typedef struct kel_wstring {
    /** In characters. */
    uint32_t length;
    wchar_t* data;
} kel_wstring;

typedef struct kel_wstring_array {
    uint32_t count;
    kel_wstring* items;
} kel_wstring_array;

typedef struct kel_byte_array {
    uint32_t length;
    uint8_t* data;
} kel_byte_array;

/** Returns the text twice in a row: a way to check a binding's strings. Needs no initialisation. */
KEL_API kel_wstring kel_test(kel_wstring text);

/* ==== Starting and stopping ============================================================================ */

enum kel_core_state {
    /**
     * Another thread is initialising the core, an initialisation has failed, or kel_core_init was called from
     * a callback. Nothing was done.
     */
    KEL_CORE_INITIALISING = 0,
    /** kel_core_init has succeeded. */
    KEL_CORE_INITIALISED = 1,
    /** Another thread is disposing of the core. Nothing was done. */
    KEL_CORE_DISPOSING = 2,
    /**
     * kel_core_init has failed. It can be tried again only after the library was loaded anew, which takes a
     * new process once an earlier initialisation has succeeded. A profile directory without its "/", or one
     * that another process uses, is the exception: it is refused before anything is done, and a call may
     * follow at once. Why it failed is in the error log, or on standard error when the log couldn't start.
     */
    KEL_CORE_INIT_FAILED = 4,
    /** kel_core_dispose has succeeded. */
    KEL_CORE_DISPOSED = 5,
    /** kel_core_init had nothing to do. */
    KEL_CORE_ALREADY_INITIALISED = 6,
    /** kel_core_dispose had nothing to do. */
    KEL_CORE_NOT_INITIALISED = 7
};

/**
 * Starts the core, without a user. Returns a kel_core_state. [exclusive]
 *
 * profileDir        Holds the profiles, and is made when it is missing. It must end in "/": without, this
 *                   call and the others that take it fail and do nothing. It serves one process at a time:
 *                   while one uses it, the others' calls that take it fail and do nothing, and it is free
 *                   once that process has ended, however it ended. Users may take turns in it, and each
 *                   finds his own profiles again. The logs go to the folder "Logs" beside it, and are in
 *                   "Logs/tmp" while they are open; both are the user's alone, and one that is a link, a
 *                   file or another user's makes this call fail, and say so on standard error: the log can't.
 * verboseLog        Not 0: write a full trace besides the log of warnings and errors.
 * registrationHost  "host" or "host:port" of the accounts, and
 * storageHost       of the files.
 * rootCaPem         The root of the users' certificates,
 * userCaPem         the authority below it that issues them, and
 * serverCaPem       further authorities of the hosts' TLS certificates. The system's are never trusted.
 *
 * Each of the last five may be empty, which leaves the built-in or the earlier setting.
 */
KEL_API int32_t kel_core_init(kel_wstring profileDir, int32_t verboseLog, kel_wstring registrationHost,
                              kel_wstring storageHost, kel_byte_array rootCaPem, kel_byte_array userCaPem,
                              kel_byte_array serverCaPem);

/**
 * Stops all syncing. Returns a kel_core_state: KEL_CORE_DISPOSED; KEL_CORE_NOT_INITIALISED when the core
 * isn't running; KEL_CORE_DISPOSING while another thread disposes of it; KEL_CORE_INITIALISING while another
 * thread initialises it, and from the time that kel_core_init has returned KEL_CORE_INIT_FAILED, since the
 * core has nothing to stop then. It waits for nothing: running pushes and pulls return soon afterwards, and
 * their last callbacks may still come.
 *
 * Until kel_core_init starts afresh, these still work: the calls with "get" in their name, those that change
 * additional data, the two saves and kel_send_error_details. Nothing is saved by itself.
 */
KEL_API int32_t kel_core_dispose(void);

/** Posts the text to the service as an error report. */
KEL_API void kel_send_error_details(kel_wstring text);

/** The service's verdict on this version of the library. */
enum kel_version_status {
    KEL_VERSION_UNKNOWN = 0,
    KEL_VERSION_ACCEPTED = 1,
    /** Still served, but a newer version exists. */
    KEL_VERSION_OUTDATED = 2,
    /** The service refuses every request. */
    KEL_VERSION_UNSUPPORTED = 3
};

/** Returns the last kel_version_status. An acceptance holds for an hour; then the service is asked again. */
KEL_API int32_t kel_get_version_status(void);

/** The 40 hexadecimal digits by which the service knows this installation. [query] */
KEL_API kel_wstring kel_get_version_uniqueid(void);

/* ==== Callbacks ======================================================================================== */

enum kel_file_type {
    KEL_FILE_TYPE_FILE = 0,
    KEL_FILE_TYPE_DIRECTORY = 1,
    /** The Caskel's own record: its members, its keys and the listing of its top folder. */
    KEL_FILE_TYPE_GROUP = 3
};

enum kel_sync_action {
    KEL_SYNC_UPLOAD = 0,
    KEL_SYNC_DOWNLOAD = 1,
    KEL_SYNC_DELETE = 2
};

/**
 * Reports on one object of a push or pull. This is where their failures show.
 *
 * label         English text for a log, such as "Uploading (File): ".
 * fileType      A kel_file_type.
 * syncAction    A kel_sync_action.
 * relativePath  Below the mounted folder, with a leading "/".
 * progress      From 0 to 1. The last step of a transfer may overshoot.
 * uriText       The Caskel.
 * finished      This is the last report of the transfer.
 * failed        The object wasn't synced.
 *
 * What the disk refuses, a file that can't be read or opened, a folder that can't be listed or looked into, a
 * download that can't be placed, a name that the volume can't hold, is reported once, and makes no push or
 * pull due. It is tried again when the file or folder changes (a change of its rights too: hint its path),
 * when another version or name of it comes, on the next mount, or after half an hour.
 *
 * Release each of the three strings with kel_free_wstring.
 */
typedef void (*kel_sync_callback)(uint32_t labelLength, wchar_t* label, int32_t fileType, int32_t syncAction,
                                  uint32_t pathLength, wchar_t* relativePath, float progress,
                                  uint32_t uriLength, wchar_t* uriText, bool finished, bool failed);

enum kel_changed_item_type {
    /** The list of Caskels or of share requests, or other data of the user. The text is empty. */
    KEL_CHANGED_USER = 1,
    /** A Caskel changed, or was mounted or unmounted. The text is its Uri. */
    KEL_CHANGED_CASKEL = 2
};

/** Says that something may have to be read again. Release the text with kel_free_wstring. */
typedef void (*kel_changed_item_callback)(int32_t changedItemType, uint32_t length, wchar_t* text);

/** What a Caskel is doing on this machine. */
enum kel_caskel_local_state {
    KEL_LOCAL_IDLE = 1,
    KEL_LOCAL_MOUNTING = 2,
    KEL_LOCAL_NOT_MOUNTED = 3,
    KEL_LOCAL_UNMOUNTING = 4,
    KEL_LOCAL_CHECKING_FOR_CHANGES = 5,
    KEL_LOCAL_DOWNLOADING = 6,
    KEL_LOCAL_UPLOADING = 7,
    /** Mounted, but the core was disposed of, or the user logged out. */
    KEL_LOCAL_STOPPED = 8
};

/** Reports a Caskel's new kel_caskel_local_state. Release the text with kel_free_wstring. */
typedef void (*kel_caskel_state_callback)(uint32_t length, wchar_t* groupUriText, int32_t caskelLocalState);

/** Reports KEL_VERSION_OUTDATED and KEL_VERSION_UNSUPPORTED, each time that the service says so. */
typedef void (*kel_version_status_callback)(int32_t versionStatus);

/**
 * Replaces all four callbacks; a null pointer switches one off. A notification that is under way on another
 * thread may still reach the earlier one. The result has no meaning.
 */
KEL_API int32_t kel_set_callbacks(kel_sync_callback sync, kel_changed_item_callback changedItem,
                                  kel_caskel_state_callback caskelState,
                                  kel_version_status_callback versionStatus);

/* ==== Logging in ======================================================================================= */

enum kel_user_status {
    /** Logged in and ready. */
    KEL_USER_OK = 0,
    /** The service couldn't be reached. */
    KEL_USER_NETWORK_ERROR = 1,
    /** This machine has no copy of the profile that opens with the master key. */
    KEL_USER_BAD_MASTER_KEY = 2,
    /** The service has rejected the address and the password. */
    KEL_USER_BAD_PASSWORD = 3,
    /** The profile holds no credential for the cloud, or the cloud has rejected it. */
    KEL_USER_NO_CLOUD_CREDENTIAL = 4,
    /** The account doesn't exist, or no longer accepts this user's certificate or password. */
    KEL_USER_NOT_EXISTING = 5,
    /** Registered, but the address hasn't been verified yet. */
    KEL_USER_NOT_VERIFIED = 6,
    /** The address is verified. Go on with kel_reg_verify_check. */
    KEL_USER_VERIFIED = 7,
    /** Any other failure. */
    KEL_USER_ERROR = 8,
    /** The service's copy of the profile can't be read with this password. */
    KEL_USER_PROFILE_UNREADABLE = 9
};

/**
 * Logs in, and brings this machine's copy of the roaming profile up to date. Returns a kel_user_status.
 * `profileDir` is that of kel_core_init. An empty address stands for the owner of the copy. [exclusive]
 *
 * Every log-in and registration ends the session of the user before, also when it fails. When the copy opens
 * but the service can't be reached, the user's data can be read; log in again before you sync.
 */
KEL_API int32_t kel_rp_load_with_password(kel_wstring profileDir, kel_wstring email, kel_wstring password);

/** The same with the result of kel_rp_get_masterkey, on a machine that has logged in before. [exclusive] */
KEL_API int32_t kel_rp_load_with_masterkey(kel_wstring profileDir, kel_byte_array masterKey);

/** The key that opens the roaming profile. Guard it like the password, and wipe it after use. [query] */
KEL_API kel_byte_array kel_rp_get_masterkey(void);

/* ==== Registering ====================================================================================== */

enum kel_pregen_result {
    KEL_PREGEN_OK = 0,
    KEL_PREGEN_FAILED = 105
};

/**
 * Makes the signing key for the next registration ahead of time, which takes seconds. It has 4096 bits; with
 * `smallKey` not 0 it has 1024, which is too weak for anything but tests. Returns a kel_pregen_result.
 * [exclusive]
 */
KEL_API int32_t kel_rp_pregen_usersignkey(int32_t smallKey);

/**
 * Makes an account, and has the service mail a code to the address. Returns a kel_user_status: normally
 * KEL_USER_NOT_VERIFIED, and KEL_USER_OK when an `invitationCode` has verified the address at once. That code
 * may be empty, and is ignored when it is wrong. For an address that has an account, this is a log-in.
 * [exclusive]
 *
 * The password never leaves the machine, and nobody can recover the account without it.
 */
KEL_API int32_t kel_reg_register_user(kel_wstring profileDir, kel_wstring email, kel_wstring password,
                                      kel_wstring firstName, kel_wstring lastName,
                                      kel_wstring invitationCode);

/** Hands in the code from the mail: KEL_USER_VERIFIED, or KEL_USER_NOT_VERIFIED for a wrong one. */
KEL_API int32_t kel_reg_verify_code(kel_wstring code);

/** Has the mail sent again: KEL_USER_NOT_VERIFIED when it was, KEL_USER_VERIFIED when there is no need. */
KEL_API int32_t kel_reg_verify_resend(void);

/**
 * Completes the registration: fetches the user's certificate, makes the remaining keys, which takes seconds,
 * and signs in to the cloud. KEL_USER_OK, or KEL_USER_NOT_VERIFIED when it is too early. [exclusive]
 */
KEL_API int32_t kel_reg_verify_check(kel_wstring password);

/**
 * Asks the service to delete an account. KEL_USER_NOT_EXISTING means that it is gone, or never was there.
 * Nothing changes on this machine. [exclusive]
 */
KEL_API int32_t kel_reg_delete_user(kel_wstring email);

/* ==== The roaming profile ============================================================================== */

/** Of the user who is logged in. First and last name are empty until the registration is complete. [query] */
KEL_API kel_wstring kel_rp_get_useremail(void);
KEL_API kel_wstring kel_rp_get_username(void);
KEL_API kel_wstring kel_rp_get_userfirstname(void);
KEL_API kel_wstring kel_rp_get_userlastname(void);

/** A value of yours that follows the user to every machine; empty for an unknown key. [query] */
KEL_API kel_byte_array kel_rp_get_additionaldata(kel_wstring key);

/**
 * Both change the profile in memory. kel_rp_save stores it on this machine, and kel_rp_refresh uploads it.
 *
 * A value that an upload may have carried, even one that failed, can be set again only after its deletion was
 * uploaded: delete, kel_rp_refresh, set. Until then setting it does nothing. A value that was read back from
 * this machine's copy counts as carried.
 */
KEL_API void kel_rp_set_additionaldata(kel_wstring key, kel_byte_array value);
KEL_API void kel_rp_delete_additionaldata(kel_wstring key);

/** Writes this machine's encrypted copy of the profile; a failure is logged and reported. [exclusive] */
KEL_API void kel_rp_save(void);

/** Merges what the user's other machines have changed, uploads the changes of this one, sends what waits. */
KEL_API void kel_rp_refresh(void);

/* ==== The local profile ================================================================================ */

/*
 * A machine may hold several profiles: other profile directories, or users who take turns in one, whose local
 * profiles wait for them. Each directory serves one process at a time, must be the user's own and no link,
 * and is kept to the user alone (0700, its files 0600, whatever the umask). What one profile mounts, another
 * may not mount into, nor mount around: a folder that another profile's mount holds is refused, also for the
 * same Caskel, with "HeldBy" in the log naming the Caskel that holds it, and so is a path in the ".kelvara"
 * folder, in any letter case, of any Caskel's folder, and a folder whose own ".kelvara" holds a mounted
 * folder. A mount that ends while its folder is away keeps holding the folder until it is back and this
 * profile next pushes, pulls, mounts, unmounts or starts; a hold of this profile that none of its mounts
 * stands behind gives way to its mounts.
 */

/**
 * Loads or makes the user's local profile, and resumes its mounts; the state of each Caskel that this
 * changes is reported. `profileDir` as before. Go on with kel_init_groups, also when you repeat this call.
 * [exclusive]
 */
KEL_API void kel_lp_init(kel_wstring profileDir);

/** A value of yours that stays on this machine; empty for an unknown key. [query] */
KEL_API kel_byte_array kel_lp_get_additionaldata(kel_wstring key);

/** Both change the profile in memory, until kel_lp_save. */
KEL_API void kel_lp_set_additionaldata(kel_wstring key, kel_byte_array value);
KEL_API void kel_lp_delete_additionaldata(kel_wstring key);

/**
 * Writes the encrypted local profile; a failure is logged and reported. Mounting and unmounting do that by
 * themselves, and one whose save fails is undone. [exclusive]
 */
KEL_API void kel_lp_save(void);

/* ==== Caskels ========================================================================================== */

/** Each includes those before it. */
enum kel_permission {
    KEL_PERMISSION_READER = 1,
    KEL_PERMISSION_EDITOR = 2,
    /** May invite, change and remove readers and editors. */
    KEL_PERMISSION_MANAGER = 3,
    /** The creator. It can't be granted. */
    KEL_PERMISSION_OWNER = 4
};

enum kel_group_status {
    KEL_GROUP_UNKNOWN = 0,
    KEL_GROUP_CREATING = 3,
    /** Known, but its record hasn't been downloaded: see kel_init_groups. */
    KEL_GROUP_NEW = 4,
    KEL_GROUP_FIRST_DOWNLOAD = 5,
    KEL_GROUP_READY = 6,
    /** Ready, and its record is being downloaded again. */
    KEL_GROUP_REFRESHING = 7,
    /** The service refuses the user, who has probably been removed. */
    KEL_GROUP_ACCESS_LOST = 8,
    KEL_GROUP_LEAVING = 11,
    KEL_GROUP_DELETING = 12,
    KEL_GROUP_LEFT = 15,
    KEL_GROUP_DELETED = 16,
    /** Its stored data is corrupt or its key is missing. It isn't synced until the next log-in. */
    KEL_GROUP_BROKEN = 17
};

typedef struct kel_user_with_permission {
    kel_wstring email;
    /** A kel_permission. */
    int32_t permission;
    /** 1 for someone whom this user has invited and who isn't a member yet, else 0. */
    int32_t pending;
} kel_user_with_permission;

typedef struct kel_user_with_permission_array {
    uint32_t count;
    kel_user_with_permission* items;
} kel_user_with_permission_array;

typedef struct kel_group {
    /** Tells apart Caskels that have no Uri yet. It changes when the profile is read again. */
    int32_t localId;
    kel_wstring name;
    kel_wstring uri;
    kel_wstring cloudType;
    /** Empty when it isn't mounted. */
    kel_wstring mountPath;
    /** The members by address, then those who are invited. Empty until the Caskel is loaded. */
    kel_user_with_permission_array members;
    /** A kel_group_status. */
    int32_t status;
    /** A kel_caskel_local_state. */
    int32_t localState;
} kel_group;

typedef struct kel_group_array {
    uint32_t count;
    kel_group* items;
} kel_group_array;

/** The one type of cloud that the service offers. */
#define KEL_CLOUD_TYPE L"kelvara"

/** The length of the string that kel_create_group returns after a failure. */
#define KEL_INVALID_LENGTH UINT32_C(0xFFFFFFFF)

/** Loads the user's Caskels, and downloads the records that this machine lacks. It may be repeated. */
KEL_API void kel_init_groups(void);

/**
 * Makes a Caskel that the user owns, and returns its Uri. `cloudType` is KEL_CLOUD_TYPE. The name has at most
 * 1,024 characters, as many as an invitation can carry. After a failure the length is KEL_INVALID_LENGTH and
 * the pointer null.
 */
KEL_API kel_wstring kel_create_group(kel_wstring name, kel_wstring cloudType);

/** A Caskel that the user doesn't have is named "Not found". After a failure the Uri is empty. [query] */
KEL_API kel_group kel_get_group(kel_wstring groupUri);

/** The user's Caskels, then those that were deleted, those that were left and those being made. [query] */
KEL_API kel_group_array kel_get_groups(void);

/** Downloads a Caskel's record again, which tells who its members are now. */
KEL_API void kel_refresh_group(kel_wstring groupUri);

/**
 * Unmounts a Caskel and drops it from the profile. The local files stay, and so does the membership. A Caskel
 * that is gone already, or that another call is leaving or deleting, is left alone.
 */
KEL_API void kel_leave_group(kel_wstring groupUri);

/**
 * Deletes a Caskel for all its members. Only the owner may. Local files stay. Returns a kel_result. When the
 * service fails, the Caskel is unmounted all the same, and kel_get_groups tells whether it still exists.
 * Fails for a Caskel that is gone already, or that another call is leaving or deleting.
 */
KEL_API int32_t kel_delete_group(kel_wstring groupUri);

/* ==== Syncing ========================================================================================== */

/**
 * Binds a Caskel to a local folder, which is made when it is missing. Nothing is transferred yet. The path
 * must be absolute and not the folder of another Caskel, also one that another profile on this machine has
 * mounted and not unmounted, though it may lie inside one that hasn't vanished; a path inside both belongs to
 * each, so its files reach the members of both Caskels. Yet it may neither lie in a folder named ".kelvara",
 * in any letter case, of another mount or of any folder that a Caskel's mark names, whichever profile mounted
 * it, since no push takes such a folder, nor hold another mount in one. The folder must not be, hold or lie
 * inside the profile directory. A Caskel that is being left or
 * deleted takes no mount. kel_get_group tells whether it has worked.
 *
 * Mounting makes the hidden folder ".kelvara" there, which marks the folder as this Caskel's, and nothing
 * else ever makes it. What a pull deletes goes to ".kelvara/Trash". A mounted folder without it, or whose
 * mark names another Caskel, is taken for the mount point of a volume that is away, whatever else it holds:
 * nothing is synced or deleted, and kel_push and kel_pull unmount the Caskel. Whoever has removed ".kelvara"
 * gets the Caskel back by mounting it there again; of a file that differs from the Caskel's, both versions
 * are kept.
 */
KEL_API void kel_mount_group(kel_wstring groupUri, kel_wstring localPath);

/**
 * Stops syncing a Caskel on this machine. The files stay. One that isn't mounted is left alone, and one stays
 * mounted when the local profile can't be saved.
 */
KEL_API void kel_unmount_group(kel_wstring groupUri);

enum kel_push_result {
    /**
     * No hint waits. That is no proof of success: the push may not have started, may have ended in an
     * unexpected failure, or the user may only read.
     */
    KEL_PUSH_NOTHING_PENDING = 0,
    /** Hints wait: yours, or the core's for a conflict copy or a failure. Call kel_push_hints. */
    KEL_PUSH_AGAIN = 1
};

/**
 * Uploads all changes in a mounted folder. Returns a kel_push_result: 1 means "push again", not "done".
 * `localPath` is the mounted folder itself, not one below it. When that has vanished, or lacks its
 * ".kelvara" (see kel_mount_group), the Caskel is unmounted. Nothing of the profile directory is uploaded,
 * wherever it shows up.
 *
 * Where another machine has changed a file first, its version gets the name. The local one is kept beside it
 * as a conflict copy ("notes - 1.txt"), which the next push uploads. A push before the first pull after
 * mounting first pulls the whole Caskel, as kel_pull does, so its states begin with those of a pull, idle
 * included, and only then turn to uploading.
 */
KEL_API int32_t kel_push(kel_wstring localPath);

/** Notes absolute paths at which something was made, changed or deleted. Those in no mount are ignored. */
KEL_API void kel_add_push_hints(kel_wstring_array localPaths);

/** Like kel_push, but looks only at the paths that were noted. */
KEL_API int32_t kel_push_hints(kel_wstring localPath);

/**
 * Downloads what others have changed into a mounted folder. A local change is never overwritten: it becomes
 * a conflict copy. A pull may have to be repeated: what it couldn't fetch or place is remembered for the next
 * one, and it doesn't tell whether anything is left.
 */
KEL_API void kel_pull(kel_wstring localPath);

/* ==== Sharing ========================================================================================== */

/*
 * Someone joins a Caskel in five steps, which may be days apart:
 *
 *   the inviter    kel_invite_user
 *   the invitee    kel_handle_messages, kel_get_share_requests
 *   the invitee    kel_accept_share_request
 *   the inviter    kel_handle_messages         makes the invitee a member
 *   the invitee    kel_handle_messages         adds the Caskel, which can be mounted now
 *
 * An invitation, acceptance, removal or change of permission is first queued in the roaming profile. When the
 * service can't be reached the call returns KEL_FAILED, but the change stays queued: the next of these calls,
 * kel_handle_messages or kel_rp_refresh carries it out, on any of the user's machines. They return KEL_FAILED
 * also when such an older change fails.
 *
 * Only one change can wait for each member of a Caskel. A different one fails and is NOT queued, so repeat a
 * removal until it succeeds. For a Caskel that isn't loaded yet, KEL_SUCCEEDED means only that it is queued.
 */

typedef struct kel_user_permission {
    /** An e-mail address. */
    kel_wstring user;
    /** A kel_permission. */
    int32_t permission;
} kel_user_permission;

typedef struct kel_user_permission_array {
    uint32_t count;
    kel_user_permission* items;
} kel_user_permission_array;

/**
 * Invites someone. A `password` that isn't empty has to be given again to accept; tell it to the invitee in
 * another way. Returns a kel_result. The address is taken as STRINGS AND OWNERSHIP says, and an invitation
 * that the service refuses for its address leaves no invitee. KEL_PERMISSION_OWNER fails: a Caskel has one
 * owner, the one who made it, and the log says so.
 */
KEL_API int32_t kel_invite_user(kel_wstring groupUri, kel_user_permission userAndPermission,
                                kel_wstring password);

/**
 * Withdraws an invitation, also on the user's other machines. When another of them has admitted the invitee
 * before it could learn of the withdrawal, he may stay a member: the log says so, and kel_get_group shows
 * what became of him.
 */
KEL_API void kel_remove_pending_user(kel_wstring groupUri, kel_wstring user);

/**
 * Gives a member another permission, any but KEL_PERMISSION_OWNER, which fails as it does for
 * kel_invite_user. Returns a kel_result.
 */
KEL_API int32_t kel_change_permission(kel_wstring groupUri, kel_user_permission userAndPermission);

/**
 * Removes another member, who keeps the files that he has. What this machine uploads from then on, and any
 * other after its next pull, is encrypted with a key that he never gets. Returns a kel_result.
 *
 * An address that the Caskel doesn't list as a member fails, queues nothing, and is named in the log (one
 * who is only invited is withdrawn with kel_remove_pending_user); unless a change for him still waits in the
 * profile, as an admission may, or a removal whose answer was lost on the way: then that one is carried out
 * first.
 */
KEL_API int32_t kel_remove_user(kel_wstring groupUri, kel_wstring user);

enum kel_messages_result {
    /** Any other outcome, a failure included. */
    KEL_MESSAGES_DONE = 0,
    /** The service couldn't be reached to fetch the messages. */
    KEL_MESSAGES_NETWORK_ERROR = 1,
    /**
     * A message isn't valid yet by this machine's clock: the clock is behind, or the sender's is ahead. It
     * stays unread, and a later call handles it once the clock has reached it.
     */
    KEL_MESSAGES_WAITING = 2
};

/**
 * Fetches invitations and answers, acts on them and sends what waits. Returns a kel_messages_result. A box
 * that holds more than 16 MiB is read in turns, one for each call. A message that can't be read, or takes
 * more than 1 MiB as the service lists it (some 512 KiB of data), is logged and doesn't come again. Neither
 * does one whose time has passed, nor one that starts more than 30 days ahead of this machine's clock, nor
 * one that isn't valid yet while 16 such messages, or 4 MiB of them, wait already.
 */
KEL_API int32_t kel_handle_messages(void);

enum kel_share_request_status {
    /** An invitation that waits for this user to accept or decline it. */
    KEL_REQUEST_RECEIVED = 1,
    /** Accepted on this machine; the profile isn't uploaded yet. */
    KEL_REQUEST_ACCEPTED = 2,
    /** Accepted; the answer waits to be sent. */
    KEL_REQUEST_QUEUED = 3,
    /** Accepted; it is the inviter's turn. */
    KEL_REQUEST_SENT = 5,
    /** Accepted, but the answer is neither waiting nor sent. */
    KEL_REQUEST_NOT_SENT = 7,
    /** Accepted, but the inviter hasn't answered in time. */
    KEL_REQUEST_EXPIRED = 11
};

typedef struct kel_share_request {
    kel_wstring groupName;
    kel_wstring groupUri;
    /** At the time of the invitation. */
    int32_t memberCount;
    /** Reserved: this library's invitations carry 4294967295. */
    int64_t inviteNumber;
    kel_wstring cloudType;
    /** These two are from the inviter's certificate. */
    kel_wstring senderName;
    kel_wstring senderEmail;
    /** That certificate and its issuers, as PEM. */
    kel_byte_array senderCertificate;
    /** The kel_permission that is offered. */
    int32_t permission;
    /** 1 or 0. */
    int32_t passwordRequired;
    /** Names the request in the three calls below. */
    kel_byte_array requestId;
    /** A kel_share_request_status. */
    int32_t status;
} kel_share_request;

typedef struct kel_share_request_array {
    uint32_t count;
    kel_share_request* items;
} kel_share_request_array;

/** The invitations that the user has received, then the accepted ones that aren't complete. [query] */
KEL_API kel_share_request_array kel_get_share_requests(void);

/** `password` must be empty unless one is required. After a wrong one, try again. Returns a kel_result. */
KEL_API int32_t kel_accept_share_request(kel_byte_array invitationId, kel_wstring password);

/** Drops an invitation. The inviter isn't told. */
KEL_API void kel_decline_share_request(kel_byte_array invitationId);

/** Withdraws an acceptance. */
KEL_API void kel_remove_pending_caskel(kel_byte_array requestId);

typedef struct kel_user {
    kel_wstring email;
    /** The address again, for someone who is only invited. */
    kel_wstring name;
} kel_user;

typedef struct kel_user_array {
    uint32_t count;
    kel_user* items;
} kel_user_array;

/** Everyone who is a member of one of the loaded Caskels or is invited, once, the user included. [query] */
KEL_API kel_user_array kel_get_users(void);

/** The addresses of those with whom the user has completed an invitation. [query] */
KEL_API kel_wstring_array kel_get_friends(void);

/* ==== The cloud account ================================================================================ */

enum kel_credential_type {
    /** A PEM certificate, followed by its PEM RSA private key. */
    KEL_CREDENTIAL_CERTIFICATE_AND_KEY = 2
};

typedef struct kel_cloud_auth_method {
    /** A kel_credential_type. */
    int32_t type;
    kel_wstring text;
} kel_cloud_auth_method;

typedef struct kel_cloud_auth_method_array {
    uint32_t count;
    kel_cloud_auth_method* items;
} kel_cloud_auth_method_array;

typedef struct kel_cloud {
    kel_wstring cloudType;
    /** Empty when the profile holds no credential for this cloud. */
    kel_wstring userName;
    /** These three may be ten minutes old, and are -1 when the service didn't tell. */
    int64_t usedBytes;
    int64_t maxBytes;
    float usedPercent;
    /** The kinds of credential that it accepts. */
    kel_cloud_auth_method_array authMethods;
} kel_cloud;

typedef struct kel_cloud_array {
    uint32_t count;
    kel_cloud* items;
} kel_cloud_array;

/** The user's one cloud; none when nobody is logged in. */
KEL_API kel_cloud_array kel_get_cloud_info(void);

/**
 * Signs in to the cloud with a credential of a kel_credential_type, and keeps it in the roaming profile.
 * Registration does this by itself, and an uploaded credential can't be replaced. Returns a kel_user_status.
 * [exclusive]
 */
KEL_API int32_t kel_rp_set_cloud_credentials(kel_wstring cloudType, int32_t credentialType,
                                             kel_wstring credentials);

typedef struct kel_perf_stat {
    int64_t uploadsCompleted;
    int64_t bytesUploaded;
    /** Uploads that met a newer version before, and after, all their bytes were sent. */
    int64_t etagConflictsEarly;
    int64_t etagConflictsAtEnd;
    int64_t bytesLostToEtagConflicts;
    int64_t downloadsStarted;
    int64_t bytesDownloaded;
    int64_t newFiles;
    int64_t sharesCreated;
    int64_t networkErrors;
    int64_t serviceUnavailable;
    /** The low 32 bits of the seconds since 1970. The end is 0 unless this call has ended the period. */
    int32_t periodStart;
    int32_t periodEnd;
    int64_t changeQueries;
    /** Always 0. */
    int64_t reserved;
} kel_perf_stat;

/** What was transferred in the present period. A log-in starts a new one, and so does `reset` when not 0. */
KEL_API kel_perf_stat kel_get_cloud_perf_stat(int32_t reset);

/* ==== Releasing results ================================================================================ */

/* Null pointers are skipped. So to keep an item of an array, copy it and zero its place. */

KEL_API void kel_free_wstring(kel_wstring text);
KEL_API void kel_free_wstring_array(kel_wstring_array texts);
KEL_API void kel_free_byte_array(kel_byte_array bytes);
KEL_API void kel_free_user(kel_user user);
KEL_API void kel_free_user_array(kel_user_array users);
KEL_API void kel_free_user_with_permission(kel_user_with_permission member);
KEL_API void kel_free_user_with_permission_array(kel_user_with_permission_array members);
KEL_API void kel_free_group(kel_group group);
KEL_API void kel_free_group_array(kel_group_array groups);
KEL_API void kel_free_share_request(kel_share_request request);
KEL_API void kel_free_share_request_array(kel_share_request_array requests);
KEL_API void kel_free_cloud_auth_method(kel_cloud_auth_method method);
KEL_API void kel_free_cloud_auth_method_array(kel_cloud_auth_method_array methods);
KEL_API void kel_free_cloud(kel_cloud cloud);
KEL_API void kel_free_cloud_array(kel_cloud_array clouds);

/* No call returns these two types. Never release one whose memory is your own. */
KEL_API void kel_free_user_permission(kel_user_permission permission);
KEL_API void kel_free_user_permission_array(kel_user_permission_array permissions);

#ifdef __cplusplus
}
#endif

#endif /* HALMORA_H */
