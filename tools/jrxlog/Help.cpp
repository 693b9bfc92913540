#include "Commands.h"

namespace jrxlog {

void printHelp(std::ostream& out) {
  out << R"(jrxlog - the operation log and the event log of the agent, from the command line

usage: jrxlog [GLOBAL OPTIONS] COMMAND [OPTIONS]

Commands:
  init                          create the tables if missing; print the local environment's GUID
  demo [--seed N] [--size N] [--time T]
                                simulate an agent at work (nodes, VMs, operations, events,
                                audit records), then print a summary and the newest records;
                                --time fixes the simulated present (default: now)
  import [FILE|-] [--batch N]   read JSON Lines (env, progress, event records; default stdin);
                                progress records go in batches of N (default 500); stops at
                                the first refused or invalid record, naming its line
  save-progress JSON            save one progress record
  save-event JSON               save one event record
  ops [--eid G] [--name N] [--id I] [--parent P] [--first-only] [--active]
      [--limit N] [--from T] [--to T] [--json [--no-envs]]
                                list progress records of operations (oldest first; with
                                --limit the newest operations first; at most 1000 records)
  events [--eid G] [--operand] [--limit N] [--category C] [--type T] [--with-data]
         [--from T] [--to T] [--json [--envs]]
                                list events newest first (by source environment, or with
                                --operand by further environment; default limit 6000);
                                --with-data adds the audit payload to the table (--json
                                always carries it)
  unfinished --eid G [--since T] [--json]
                                unfinished operations run on behalf of G and the latest
                                progress time (not before T)
  finish                        close the unfinished operations of the local node as
                                canceled by restart
  compact ops --age SECONDS     remove ended operations recorded that long ago or earlier
                                (SECONDS >= 0)
  compact events --keep N       keep the N newest events, remove the rest (N >= 0)
  watch [--interval S] [--count N]
                                live view of unfinished operations with a progress bar each
                                (every S seconds, default 1; stops after N refreshes or Ctrl-C)
  serve [--listen ADDR:PORT] [--token-file FILE]
                                read-only web view and JSON API of the listings (default
                                127.0.0.1:8080; port 0 picks a free one); with a token file,
                                every request needs "Authorization: Bearer TOKEN" (or open
                                the page once as /?token=TOKEN); until Ctrl-C

Global options:
  --db URL             the log's database (env JRXLOG_DB; default sqlite:jrxlog.db)
                       sqlite:PATH, sqlite::memory:, mysql://USER[:PASSWORD]@HOST[:PORT]/DB,
                       mysql://USER@localhost/DB?socket=/path/to/mysqld.sock
  --local-eid GUID     the local environment (env JRXLOG_LOCAL_EID; default: the one made
                       when the database was created)
  --acl FILE --client NAME
                       apply the rights of client NAME from an ACL file
                       {"clients": {"NAME": {"GUID or *": [right, ...]}}}
  -h, --help           this text

Listings print a table; --json prints JSON Lines in the import format, the records in the
order of the answer, so that the output can be imported into another database as it is:
events with their audit payloads, operations preceded by the env records of the
environments they name (--no-envs leaves these out; for events --envs adds them).

Times T: seconds since 1970, 'now', 'YYYY-MM-DD[ HH:MM[:SS]]' in local time ('Z' at the end
for UTC), or an offset from now such as '-2h' or '-30m'. Durations take s, m, h, d.

Exit status: 0 done; 1 refused ("error CODE: MESSAGE" on stderr) or bad input (with its
line number); 2 a mistake on the command line.
)";
}

}  // namespace jrxlog
