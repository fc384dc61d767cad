#pragma once

#include <QString>

// A certificate for an existing PEM key whose validity window the test picks,
// in seconds relative to now (negative is in the past). Empty on failure.
QString MakeTestCertificate(const QString& privateKeyPem, long notBeforeOffset,
                            long notAfterOffset);
