// Hands a later start's command line to the running main instance.
//
// The mailbox itself has no lock between processes, so several starts at the same
// moment could pick the same free slot and overwrite each other's text. Writers of
// this launcher therefore take a named mutex around each write (the mailbox layout
// stays as every instance knows it); the mutex lives here, around the calls into the
// shell command manager, and is taken by the main instance's own post too. A full
// mailbox is not the end of a text either: the start waits a bounded time (10 s,
// probing every 10 ms) for the running instance to free a slot.
#pragma once

#include <string>

#include "intake/command_mailbox.h"
#include "intake/instance_detection.h"
#include "intake/instance_detection_wait.h"

class ZKShellCommandManager;

struct ForwardingOptions {
  ZKShellCommandManager* manager = nullptr;  // null: the process-wide manager
  InstanceDetectionOptions instance;
  ProbeWait freeSlot;    // a full mailbox: how long to wait for a free slot
  ProbeWait writerLock;  // how long to wait for another writer to finish
  std::string writerMutexName = kMailboxWriterMutexName;
};

// True: go on as the main instance, with *pendingCommand the working copy of the
// command line to post into the own mailbox. False: the running instance has it.
bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand);
bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand,
                        const ForwardingOptions& options);

// Hands the working copy (or the bring-to-top command made from it) to the running
// instance whose window the manager found, relative file arguments made absolute.
void HandToRunningInstance(ZKShellCommandManager* manager, const std::string& workingCopy,
                           const ForwardingOptions& options = ForwardingOptions());

// PostCommandLine on the manager, serialised with every other writer of the mailbox
// and waiting (boundedly) for a free slot when the mailbox is full. Returns what the
// last PostCommandLine returned (0 for an empty text, -1 when the text never found
// room, else the post's result).
int PostCommandLineSerialised(ZKShellCommandManager* manager, const std::string& text,
                              const ForwardingOptions& options = ForwardingOptions());
