/* Router event log (libeventrec).
 *
 * _log(module, level, flag, text, ...) records one event. The values after the
 * text form a tagged list ended by 0: the tag 1 is followed by a string, the tag
 * 2 by an int. The event text is recorded as it stands.
 *
 * This build appends one line per event to /var/log/eventrec.log (through the
 * device root): "<module>\t<level>\t<flag>\t<text>[\t<value>...]".
 */
#ifndef EVENTREC_H
#define EVENTREC_H

#ifdef __cplusplus
extern "C" {
#endif

#define EVENTREC_END 0
#define EVENTREC_STR 1
#define EVENTREC_INT 2

int _log(int module, int level, int flag, const char* fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
