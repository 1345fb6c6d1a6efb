// Passwords: their sizes, and where the modules that need one get it from.
#pragma once

namespace quirn {

// A password holds 8 to 80 characters; its buffers have room for the NUL.
constexpr int MIN_PASSWORD = 8;
constexpr int MAX_PASSWORD = 80;
constexpr int PASSWORD_BUFSIZE = MAX_PASSWORD + 1;

class PasswordSource {
public:
    // Reads a password of 8 to 80 characters without echo into buffer (at
    // least PASSWORD_BUFSIZE bytes), asking with prompt again while it is
    // too short; returns buffer.
    virtual char *getPassword(char *buffer, const char *prompt) = 0;
    // Says that the password given does not open what it was asked for.
    virtual void refusePassword() = 0;

protected:
    ~PasswordSource() = default;
};

}  // namespace quirn
