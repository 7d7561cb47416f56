# fish completion for vexaportctl
set -l commands status show route label direction lock unlock watch save recall completion
complete -c vexaportctl -f
complete -c vexaportctl -l host -r -d 'server host'
complete -c vexaportctl -l port -r -d 'server TCP port'
complete -c vexaportctl -l source -r -d 'local address to connect from'
complete -c vexaportctl -l timeout -r -d 'seconds to wait for each step'
complete -c vexaportctl -l json -d 'machine-readable output'
complete -c vexaportctl -l zero-based -d 'port numbers from 0'
complete -c vexaportctl -l labels -d 'save labels and directions too'
complete -c vexaportctl -s n -l dry-run -d 'print what would change, send nothing'
complete -c vexaportctl -s h -l help -d 'show help'
complete -c vexaportctl -l version -d 'show the version'
complete -c vexaportctl -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c vexaportctl -n "__fish_seen_subcommand_from show" -a "routes labels locks serial frames all"
complete -c vexaportctl -n "__fish_seen_subcommand_from route lock unlock" -a "output monitor serial processing framebuffer"
complete -c vexaportctl -n "__fish_seen_subcommand_from label" -a "input output monitor serial"
complete -c vexaportctl -n "__fish_seen_subcommand_from direction" -a "control slave"
complete -c vexaportctl -n "__fish_seen_subcommand_from save recall" -F
complete -c vexaportctl -n "__fish_seen_subcommand_from completion" -a "bash zsh fish"
