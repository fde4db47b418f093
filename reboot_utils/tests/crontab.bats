#!/usr/bin/env bats
# The root crontab lines of the watchdog and the scheduled reboot: each
# owner writes and removes only its own lines, values are checked before
# they reach the crontab, and a line is really run by crond.

load common

setup_file() {
  boot_router
}

teardown_file() {
  router_stop
}

setup() {
  router_info
  rexec /etc/init.d/ping_reboot stop
  rexec /etc/init.d/periodic_reboot stop
}

CRONTAB=/etc/crontabs/root

@test "watchdog: one line per scheduled rule, from its interval" {
  put /etc/config/ping_reboot <<'EOT'
config ping_reboot
	option enable '1'
	option time '30'
config ping_reboot
	option enable '1'
	option time '60'
config ping_reboot
	option enable '1'
	option time '120'
config ping_reboot
	option enable 'true'
	option time '15'
config ping_reboot
	option enable '1'
config ping_reboot
	option enable '0'
	option time '5'
config ping_reboot
	option time '5'
config ping_reboot
	option enable '1'
	option time '5'
	option current_try '7'
EOT
  printf '0 0 * * * /bin/true # periodic_reboot\n' | put $CRONTAB
  before=$(rexec pidof crond || true)
  rexec /etc/init.d/ping_reboot start
  run rexec cat $CRONTAB
  [ "$output" = "0 0 * * * /bin/true # periodic_reboot
0,30 * * * * /usr/sbin/ping_reboot.sh cfg01c21d 
0 */1 * * * /usr/sbin/ping_reboot.sh cfg02c21d 
0 */2 * * * /usr/sbin/ping_reboot.sh cfg03c21d 
*/15 * * * * /usr/sbin/ping_reboot.sh cfg04c21d 
*/0 * * * * /usr/sbin/ping_reboot.sh cfg05c21d 
*/5 * * * * /usr/sbin/ping_reboot.sh cfg08c21d " ]
  [ "$(rexec uci get ping_reboot.cfg08c21d.current_try)" = 0 ]
  # a rule that is off keeps its count (none here)
  run rexec uci -q get ping_reboot.cfg06c21d.current_try
  [ "$status" -ne 0 ]
  # cron was restarted
  after=$(rexec pidof crond)
  [ -n "$after" ] && [ "$after" != "$before" ]
}

@test "watchdog: a second start appends again, reload and stop do not" {
  put /etc/config/ping_reboot <<'EOT'
config ping_reboot
	option enable '1'
	option time '5'
EOT
  printf '1 1 * * * /usr/sbin/ping_reboot.sh handmade \n2 2 * * * /bin/true\n' | put $CRONTAB
  rexec /etc/init.d/ping_reboot start
  rexec /etc/init.d/ping_reboot start
  [ "$(rexec grep -c 'ping_reboot.sh cfg01c21d' $CRONTAB)" = 2 ]
  start=$(date +%s%N)
  rexec /etc/init.d/ping_reboot reload
  [ $(( ($(date +%s%N) - start) / 1000000 )) -ge 1000 ]
  run rexec cat $CRONTAB
  [ "$output" = "2 2 * * * /bin/true
*/5 * * * * /usr/sbin/ping_reboot.sh cfg01c21d " ]
  rexec /etc/init.d/ping_reboot stop
  run rexec cat $CRONTAB
  [ "$output" = "2 2 * * * /bin/true" ]
}

@test "scheduled reboot: one line per enabled instance, in file order" {
  put /etc/config/periodic_reboot <<'EOT'
config periodic_reboot 'periodic_reboot'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'mon,fri'
	option hour '12'
	option minute '00'
config reboot_instance
	option enable '1'
	option action '2'
	option modem '2'
	option days 'sun'
	option hour '3'
	option minute '15'
config reboot_instance
	option enable '1'
	option action '2'
	option days 'tue,wed'
	option hour '23'
	option minute '59'
config reboot_instance
	option enable '1'
	option action '3'
	option days 'sat'
	option hour '0'
	option minute '0'
config reboot_instance
	option enable '0'
	option action '1'
	option days 'mon'
	option hour '1'
	option minute '1'
config reboot_instance
	option action '1'
config reboot_instance
	option enable '1'
	option hour '4'
EOT
  printf '*/5 * * * * /usr/sbin/ping_reboot.sh cfg01c21d \n' | put $CRONTAB
  log_mark
  rexec /etc/init.d/periodic_reboot start
  run rexec cat $CRONTAB
  [ "$output" = "*/5 * * * * /usr/sbin/ping_reboot.sh cfg01c21d 
00 12 * * mon,fri /sbin/reboot # periodic_reboot
15 3 * * sun /usr/sbin/reboot_modem.sh 2 # periodic_reboot
59 23 * * tue,wed /usr/sbin/reboot_modem.sh  # periodic_reboot
0 0 * * sat  # periodic_reboot
 4 * *   # periodic_reboot" ]
  run log_since periodic_reboot
  [ "$output" = "No action option provided
No days option provided
No minute option provided" ]
  # restart does not duplicate; stop leaves the watchdog's line alone
  rexec /etc/init.d/periodic_reboot restart
  [ "$(rexec grep -c '# periodic_reboot' $CRONTAB)" = 5 ]
  rexec /etc/init.d/periodic_reboot stop
  run rexec cat $CRONTAB
  [ "$output" = "*/5 * * * * /usr/sbin/ping_reboot.sh cfg01c21d " ]
}

@test "values that would change the crontab are refused, with a log line" {
  put /etc/config/periodic_reboot <<'EOT'
config periodic_reboot 'periodic_reboot'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'mon'
	option hour '12'
	option minute '0 * * * * /bin/touch /tmp/pwned #'
config reboot_instance
	option enable '1'
	option action '2'
	option modem '1; touch /tmp/pwned'
	option days 'mon'
	option hour '12'
	option minute '0'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'mon
* * * * * touch /tmp/pwned'
	option hour '12'
	option minute '0'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'mon'
	option hour '24'
	option minute '0'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'mon,funday'
	option hour '1'
	option minute '60'
config reboot_instance
	option enable '1'
	option action '1'
	option days 'wed'
	option hour '6'
	option minute '30'
EOT
  put /etc/config/ping_reboot <<'EOT'
config ping_reboot
	option enable '1'
	option time '5 * * * * /bin/touch /tmp/pwned #'
config ping_reboot
	option enable '1'
	option time '-1'
config ping_reboot
	option enable '1'
	option time '10'
EOT
  rexec rm -f $CRONTAB
  log_mark
  rexec /etc/init.d/periodic_reboot start
  rexec /etc/init.d/ping_reboot start
  run rexec cat $CRONTAB
  [ "$output" = "30 6 * * wed /sbin/reboot # periodic_reboot
*/10 * * * * /usr/sbin/ping_reboot.sh cfg03c21d " ]
  [ "$(log_since periodic_reboot | grep -c 'not scheduled')" = 5 ]
  [ "$(log_since ping_reboot.sh | grep -c 'not scheduled')" = 2 ]
  run rexec test -e /tmp/pwned
  [ "$status" -ne 0 ]
}

@test "the two owners' edits of the crontab are serialised: no line is lost" {
  printf "config ping_reboot\n\toption enable '1'\n\toption time '7'\n" | put /etc/config/ping_reboot
  printf "config periodic_reboot 'periodic_reboot'\nconfig reboot_instance\n\toption enable '1'\n\toption action '1'\n\toption days 'mon'\n\toption hour '1'\n\toption minute '2'\n" |
    put /etc/config/periodic_reboot
  rexec /etc/init.d/ping_reboot start
  rexec /etc/init.d/periodic_reboot start
  run rexec sh -c '
    for i in 1 2 3 4 5 6 7 8; do
      /etc/init.d/ping_reboot reload & /etc/init.d/periodic_reboot restart & wait
      grep -c "" /etc/crontabs/root
    done'
  [ "$output" = "$(printf '2\n%.0s' 1 2 3 4 5 6 7 8 | head -c -1)" ]
}

@test "crond runs a scheduled reboot line: the modem is re-initialised" {
  # the router's local time (cron's zone), one or two minutes ahead
  read -r m h s < <(rexec sh -c 'TZ=$(cat /etc/TZ 2>/dev/null) date "+%M %H %S"')
  m=$((10#$m + 1)); [ $((10#$s)) -lt 50 ] || m=$((m + 1))
  h=$((10#$h)); [ $m -lt 60 ] || { m=$((m - 60)); h=$(((h + 1) % 24)); }
  put /etc/config/periodic_reboot <<EOT
config periodic_reboot 'periodic_reboot'
config reboot_instance
	option enable '1'
	option action '2'
	option modem '2'
	option days 'mon,tue,wed,thu,fri,sat,sun'
	option hour '$h'
	option minute '$m'
EOT
  rexec rm -f /tmp/gsmd.reinit
  rexec /etc/init.d/periodic_reboot start
  wait_until 140 rexec test -s /tmp/gsmd.reinit
  [ "$(rexec cat /tmp/gsmd.reinit)" = 2 ]
}
