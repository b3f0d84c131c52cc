// How the process ends once its work is done.
#pragma once

// Ends the process with status once its files are closed and its sessions
// have said goodbye: standard streams are flushed and the process leaves
// without the exit handlers, whose clean-up of the libraries (the TLS
// library's among them) only tears down memory the kernel frees anyway; a
// run of a small table spent a twentieth of its time there, and so did each
// worker. In the sanitizer builds, whose leak check runs in those
// handlers, it returns status instead.
int leaveProcess(int status);
