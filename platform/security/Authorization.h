#pragma once
// Authorization Services: an authorization reference that holds rights, the
// request for administrator rights, and running a tool with those rights.
// Administrator rights are simulated: the answer the "user" gives to the next
// request is a setting (platform/security/testing/AdminAnswer.h). A
// privileged tool is a real program started with fork/execv (no shell); every
// absolute path among its arguments resolves below the file root.
#include "platform/system/MacTypes.h"

#include <cstddef>
#include <cstdio>

extern "C" {

typedef struct AuthorizationOpaqueRef* AuthorizationRef;
typedef UInt32 AuthorizationFlags;
typedef const char* AuthorizationString;

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagDestroyRights = 1 << 3,
};

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031,
};

typedef struct {
    AuthorizationString name;
    size_t valueLength;
    void* value;
    UInt32 flags;
} AuthorizationItem;

typedef struct {
    UInt32 count;
    AuthorizationItem* items;
} AuthorizationItemSet;

typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

// The right to act as the administrator.
#define kAuthorizationRightExecute "system.privilege.admin"

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
// Obtains the rights for the reference; asks the (simulated) user when a
// right is not held yet and the flags allow interaction and extending.
// authorizedRights may be null.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);
// Starts the tool with administrator rights and does not wait for it to end;
// it returns once the tool runs (errAuthorizationToolExecuteFailure when it
// cannot be executed). The reference must hold "system.privilege.admin". No
// communication pipe is offered: a non-null communicationsPipe receives null.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

} // extern "C"
