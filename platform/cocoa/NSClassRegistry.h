#pragma once
// The classes that code loaded from a bundle defines, found by name in that
// bundle, as the Objective-C runtime finds a loaded bundle's classes.
#include "platform/cocoa/NSObject.h"
#include "platform/corefoundation/CFBundle.h"

// Makes a new object of a class (one reference for the caller).
typedef NSObject* (*NSClassMaker)();

// Registers a class of the bundle that contains the code at `codeAddress`
// (normally a function of the registering file), from a static initialiser.
void NSRegisterClassOfBundle(const void* codeAddress, const char* className, NSClassMaker maker);
// The maker of the class of that name in the bundle, loading the bundle's
// executable first; null when the bundle does not load or has no such class.
NSClassMaker NSClassFromStringInBundle(CFBundleRef bundle, const char* className);
