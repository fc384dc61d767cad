/*
 * Defines the transfer log category; its QtInfoMsg threshold mutes debug lines.
 */
#include "log/transfertrace.h"

Q_LOGGING_CATEGORY(transferTrace, "corvantelix.transfer", QtInfoMsg)
