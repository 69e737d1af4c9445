-- SPDX-License-Identifier: MIT
-- The table into which the central collector's rsyslog writes each line of
-- libtavo's log files that reaches it, with the fields of tavo.rulebase
-- (see the page on collecting logs). psql -f tavo_lines.sql, as the owner of
-- the database; it changes nothing that is there already.

CREATE TABLE IF NOT EXISTS tavo_lines (
    id bigserial PRIMARY KEY,
    -- When the central collector stored the line.
    received timestamptz NOT NULL DEFAULT now(),
    -- What the connection proved of the sender: its address with plain RELP,
    -- its certificate's name with TLS. Not the host name inside the message.
    machine text NOT NULL,
    -- What the sender says: the log file the line came from on the machine,
    -- and the channel its input was tagged with.
    file text,
    channel text,
    -- The entry's time as the machine wrote it, in the machine's local time.
    logged timestamp,
    level text,
    module text,
    -- The operator identity of an operation line.
    username text,
    uid text,
    host text,
    terminal text,
    message text,
    -- The failure texts at the start of the line, one {"text": ...} for
    -- each entry whose line was lost.
    failures jsonb,
    -- Whether the rulebase knew the line; the line itself is kept either way.
    parsed boolean NOT NULL,
    line text NOT NULL
);

-- By level and channel over time.
CREATE INDEX IF NOT EXISTS tavo_lines_level_channel ON tavo_lines (level, channel, received);
-- By operator identity.
CREATE INDEX IF NOT EXISTS tavo_lines_operator ON tavo_lines (username, uid, logged)
    WHERE username IS NOT NULL;
-- Lines lost and lines the rulebase did not know, per machine.
CREATE INDEX IF NOT EXISTS tavo_lines_trouble ON tavo_lines (machine, received)
    WHERE failures IS NOT NULL OR NOT parsed;
-- Everything of one machine, newest first.
CREATE INDEX IF NOT EXISTS tavo_lines_machine ON tavo_lines (machine, received);
