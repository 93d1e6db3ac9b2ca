// Turns the arguments of a command line into keys and values for the shell command
// handlers, and records what started the application (the start information).
//
// The operations are members of ZKShellCommandManager (argument_processing.cc):
//   an existing file or folder   key "path", the argument; its extension may set the
//                                start type (".torrent" "Torrent", ".td" "TD",
//                                ".downlist" "downlist", ".zkb" "download_list")
//   a download link              key "url", the argument; "ed2k://", "corvane://" and
//                                "magnet:?" set the start type
//   -Name:Value or /Name:Value   key Name (the first character dropped, whatever it
//                                is), the value after the first colon
#pragma once

#include "intake/shell_command_manager.h"
