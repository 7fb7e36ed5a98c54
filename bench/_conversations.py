"""Multi-turn conversations for bench/requests.py, written before any
setting was measured on them: each user turn with the tools its answer
calls, in order. Many turns need a tool their text does not name (the step
before the one asked for), some are bare follow-ups, some switch family.

A scenario is (fills, turns): every fill (a dict) gives one conversation,
its values put into the turns' texts. A tool written "gh:x" is the GitHub
tool "mcp__github__x"; "chat:x" is "mcp__chat__x".
"""

SCENARIOS = [
    # -- the file system ----------------------------------------------------
    ([{"d": "reports", "f": "draft.txt", "e": "archive"}, {"d": "photos", "f": "beach.jpg", "e": "holidays"},
      {"d": "src", "f": "old_main.py", "e": "attic"}], [
        ("Go into the {d} folder and show me what is in there.", ["cd", "ls"]),
        ("Move {f} into the {e} folder.", ["mv"]),
        ("Now how many lines does it have?", ["cd", "wc"]),
    ]),
    ([{"d": "notes", "f": "todo.md"}, {"d": "logs", "f": "server.log"}, {"d": "letters", "f": "cover.txt"}], [
        ("Create a folder called {d} and put an empty file {f} in it.", ["mkdir", "cd", "touch"]),
        ("Write 'first draft' into it.", ["echo"]),
        ("ok, show me the file", ["cat"]),
    ]),
    ([{"p": "TODO", "f": "main.py"}, {"p": "ERROR", "f": "server.log"}, {"p": "password", "f": "config.ini"}], [
        ("Find the file {f} somewhere under my home folder.", ["find"]),
        ("Go there and look for lines with {p} in it.", ["cd", "grep"]),
        ("Sort that file and show me the last 5 lines.", ["sort", "tail"]),
    ]),
    ([{"a": "report_v1.txt", "b": "report_v2.txt"}, {"a": "config.old", "b": "config.new"},
      {"a": "a.csv", "b": "b.csv"}], [
        ("Where am I right now?", ["pwd"]),
        ("Compare {a} with {b} in the documents folder.", ["cd", "diff"]),
        ("Make a copy of {b} called backup and delete {a}.", ["cp", "rm"]),
    ]),
    ([{"d": "tmp"}, {"d": "cache"}, {"d": "build"}], [
        ("How much disk space does the {d} directory take up?", ["cd", "du"]),
        ("Delete everything in it and remove the folder.", ["ls", "rm", "cd", "rmdir"]),
        ("Thanks. List what is left here, hidden files too.", ["ls"]),
    ]),
    # -- the car --------------------------------------------------------------
    ([{"c": "San Francisco", "s": 65}, {"c": "Boston", "s": 70}, {"c": "Denver", "s": 60}], [
        ("I'm about to drive to {c}. Start the car for me.", ["lockDoors", "pressBrakePedal", "startEngine"]),
        ("Set the cruise control to {s} and keep 100 metres to the car in front.", ["setCruiseControl"]),
        ("And navigate to {c}.", ["setNavigation"]),
    ]),
    ([{"g": 15, "d": 450}, {"g": 10, "d": 300}, {"g": 20, "d": 600}], [
        ("Can I make a {d} mile trip on what is in the tank?", ["estimateDriveFeasibilityByMileage"]),
        ("Put {g} gallons in the tank then.", ["fillFuelTank"]),
        ("How much fuel do I have now, in liters?", ["displayCarStatus", "gallon_to_liter"]),
    ]),
    ([{"t": 22, "u": "celsius"}, {"t": 70, "u": "fahrenheit"}, {"t": 19, "u": "celsius"}], [
        ("It's cold in here, make it {t} degrees {u}.", ["adjustClimateControl"]),
        ("Turn on the lights too, it's getting dark.", ["setHeadlights"]),
        ("Are my tires ok? If not find me a shop.", ["checkTirePressure", "findNearestTireShop"]),
    ]),
    ([{"a": "Rivermist", "b": "Stonebrook"}, {"a": "Silverpine", "b": "Oakendale"},
      {"a": "Crescent Hollow", "b": "Autumnville"}], [
        ("How far is it from {a} to {b}?", ["getZipCodeBasedOnCityName", "estimateDistance"]),
        ("Will my fuel last that far?", ["estimateDriveFeasibilityByMileage"]),
        ("Good, let's go then.", ["lockDoors", "pressBrakePedal", "startEngine"]),
    ]),
    ([{"x": "doors"}, {"x": "battery"}, {"x": "brake"}], [
        ("Show me the status of the {x}.", ["displayCarStatus"]),
        ("I'm parking now: engage the parking brake and stop the engine.",
         ["activateParkingBrake", "startEngine"]),
        ("Lock up.", ["lockDoors"]),
    ]),
    # -- trading --------------------------------------------------------------
    ([{"co": "Apple", "n": 100}, {"co": "Nvidia", "n": 50}, {"co": "Zeta Corp", "n": 10}], [
        ("Buy {n} shares of {co} at the current price.", ["get_symbol_by_name", "get_stock_info", "place_order"]),
        ("What is the status of that order?", ["get_order_details"]),
        ("Cancel it, I changed my mind.", ["cancel_order"]),
    ]),
    ([{"s": "Technology", "lo": 100, "hi": 500}, {"s": "Energy", "lo": 20, "hi": 80},
      {"s": "Healthcare", "lo": 50, "hi": 300}], [
        ("Which {s} stocks cost between {lo} and {hi} dollars?", ["get_available_stocks", "filter_stocks_by_price"]),
        ("Add the first one to my watchlist.", ["add_to_watchlist"]),
        ("Show me my watchlist now.", ["get_watchlist"]),
    ]),
    ([{"m": 5000}, {"m": 1200}, {"m": 300}], [
        ("How much money is in my trading account?", ["get_account_info"]),
        ("Top it up with {m} dollars from my card.", ["fund_account"]),
        ("go on and show me the deposits of this month", ["get_transaction_history"]),
    ]),
    ([{"t": "10:30 AM", "co": "Microsoft"}, {"t": "4:45 PM", "co": "Tesla"}, {"t": "9:00 AM", "co": "Amazon"}], [
        ("Is the market open at {t}?", ["update_market_status"]),
        ("Then sell 20 shares of {co}.", ["get_symbol_by_name", "get_stock_info", "place_order"]),
        ("Show me all my orders so far.", ["get_order_history"]),
    ]),
    ([{"u": "jdoe"}, {"u": "amira"}, {"u": "kim01"}], [
        ("Log me in to the brokerage as {u}.", ["trading_login"]),
        ("Remove Meta from my watchlist.", ["get_symbol_by_name", "remove_stock_from_watchlist"]),
        ("Done for today, log me out.", ["trading_logout"]),
    ]),
    # -- travel ---------------------------------------------------------------
    ([{"a": "JFK", "b": "LAX", "d": "2026-03-04"}, {"a": "SFO", "b": "ORD", "d": "2026-05-20"},
      {"a": "BOS", "b": "MIA", "d": "2026-01-11"}], [
        ("How much is an economy flight from {a} to {b} on {d}?", ["travel_get_flight_cost"]),
        ("Book it with my card.", ["travel_login", "travel_get_credit_cards", "travel_book_flight"]),
        ("Add comprehensive insurance to that booking.", ["travel_purchase_insurance"]),
    ]),
    ([{"c": "Rome", "m": 2000}, {"c": "Tokyo", "m": 3500}, {"c": "Lima", "m": 1500}], [
        ("Set my travel budget to {m} dollars.", ["travel_set_budget_limit"]),
        ("Which airport is nearest to {c}?", ["travel_nearest_airport"]),
        ("What would {m} dollars be in the local currency there?", ["travel_convert_currency"]),
    ]),
    ([{"b": "bk-112"}, {"b": "bk-471"}, {"b": "bk-903"}], [
        ("I need the invoice for booking {b}.", ["travel_login", "travel_retrieve_invoice"]),
        ("The price is wrong, tell support about it.", ["travel_contact_support"]),
        ("Actually just cancel that booking.", ["travel_cancel_booking"]),
    ]),
    ([{"n": "Ana Souza"}, {"n": "Liam Chen"}, {"n": "Omar Haddad"}], [
        ("Register my new Visa card for {n}.", ["travel_register_card"]),
        ("Verify my passport for the trip too.", ["travel_verify_traveler"]),
        ("What airports can I fly to?", ["travel_list_airports"]),
    ]),
    # -- chat (an MCP server) -------------------------------------------------
    ([{"p": "Catherine", "t": "the meeting moved to 3pm"}, {"p": "Raj", "t": "the build is green again"},
      {"p": "Sofia", "t": "lunch is on me today"}], [
        ("Tell {p} that {t}.", ["chat:get_user_id", "chat:send_message"]),
        ("Show me what I have sent so far.", ["chat:view_messages_sent"]),
        ("Delete that last message.", ["chat:delete_message"]),
    ]),
    ([{"k": "invoice"}, {"k": "deadline"}, {"k": "release"}], [
        ("Log me into the chat as usr_42.", ["chat:login_device"]),
        ("Search my messages for {k}.", ["chat:search_messages"]),
        ("How many messages did I send and receive in total?", ["chat:get_message_stats"]),
    ]),
    ([{"p": "Dana Wu"}, {"p": "Marco Rossi"}, {"p": "Eve Martin"}], [
        ("Who is in the workspace chat?", ["chat:list_users"]),
        ("Add {p} to my contacts and say hi to them.", ["chat:add_contact", "chat:get_user_id",
                                                        "chat:send_message"]),
        ("Thanks, log out of the chat.", ["chat:logout_device"]),
    ]),
    # -- the social network -----------------------------------------------------
    ([{"t": "our new release is out", "h": "launch"}, {"t": "great talk at the conference", "h": "devconf"},
      {"t": "hiring two engineers", "h": "jobs"}], [
        ("Log me in as marketing and post '{t}' with the tag {h}.", ["socialLogin", "socialPost"]),
        ("Comment on it that details follow tomorrow.", ["socialComment"]),
        ("How many followers do we have now?", ["socialUserStats"]),
    ]),
    ([{"k": "python"}, {"k": "climate"}, {"k": "football"}], [
        ("Find posts about {k}.", ["socialSearchPosts"]),
        ("Share the first one with my followers.", ["socialRepost"]),
        ("Follow its author.", ["socialGetPost", "socialFollow"]),
    ]),
    ([{"u": "techguru"}, {"u": "newsbot"}, {"u": "chef_ana"}], [
        ("Who do I follow at the moment?", ["socialListFollowing"]),
        ("Unfollow {u}.", ["socialUnfollow"]),
        ("ok", ["socialListFollowing"]),
    ]),
    # -- the support desk -------------------------------------------------------
    ([{"t": "Login page is down", "p": 5}, {"t": "Invoice PDF is blank", "p": 3},
      {"t": "Password reset mail missing", "p": 4}], [
        ("Open a ticket titled '{t}' with priority {p}.", ["ticket_login", "create_ticket"]),
        ("Give it to Maria.", ["assign_ticket"]),
        ("It turned out to be a DNS problem, fixed now.", ["resolve_ticket"]),
    ]),
    ([{"i": 42}, {"i": 77}, {"i": 1031}], [
        ("What's the status of ticket {i}?", ["get_ticket"]),
        ("Raise its priority to 5 and note that the customer called twice.", ["edit_ticket", "add_ticket_note"]),
        ("This needs the second line, the database team has to look.", ["escalate_ticket"]),
    ]),
    ([{"s": "open"}, {"s": "pending"}, {"s": "closed"}], [
        ("Show me all {s} tickets.", ["list_tickets"]),
        ("Close the first one.", ["close_ticket"]),
        ("I'm done, sign me out of the desk.", ["ticket_logout"]),
    ]),
    # -- math -------------------------------------------------------------------
    ([{"x": "12, 19, 7 and 30"}, {"x": "3.5, 8.25 and 10"}, {"x": "100, 250, 75 and 5"}], [
        ("What is the average of {x}?", ["mean"]),
        ("And how spread out are they?", ["standard_deviation"]),
        ("Round that to two decimals.", ["round_number"]),
    ]),
    ([{"a": 1200, "b": 4800}, {"a": 37, "b": 120}, {"a": 5, "b": 8}], [
        ("What percentage is {a} of {b}?", ["percentage"]),
        ("Take the square root of {b}.", ["square_root"]),
        ("Now divide {a} by that.", ["divide"]),
    ]),
    # -- the calendar -------------------------------------------------------------
    ([{"d": "2026-02-10", "m": 45}, {"d": "2026-04-01", "m": 30}, {"d": "2026-06-15", "m": 60}], [
        ("Find me a free {m} minute slot on {d} and book a design review there.",
         ["find_free_slot", "create_event"]),
        ("Invite ana@example.com and raj@example.com to it.", ["invite_to_event"]),
        ("Remind me 15 minutes before.", ["set_reminder"]),
    ]),
    ([{"w": "next week"}, {"w": "this week"}, {"w": "in March"}], [
        ("What's on my calendar {w}?", ["list_events"]),
        ("Push the first meeting back an hour.", ["move_event"]),
        ("Actually drop it altogether.", ["cancel_event"]),
    ]),
    # -- GitHub ---------------------------------------------------------------
    ([{"r": "octo/widgets", "t": "Crash on empty input"}, {"r": "acme/api", "t": "Timeouts on upload"},
      {"r": "me/dotfiles", "t": "Broken zsh prompt"}], [
        ("Open an issue in {r} titled '{t}'.", ["gh:create_issue"]),
        ("Label it as a bug.", ["gh:update_issue_labels"]),
        ("Assign it to me.", ["gh:get_me", "gh:update_issue_assignees"]),
    ]),
    ([{"r": "octo/widgets", "b": "fix-crash"}, {"r": "acme/api", "b": "retry-upload"},
      {"r": "me/site", "b": "new-theme"}], [
        ("Create a branch {b} in {r}.", ["gh:create_branch"]),
        ("Change the README on that branch to mention the fix.", ["gh:get_file_contents",
                                                                  "gh:create_or_update_file"]),
        ("Now open a pull request for it against main.", ["gh:create_pull_request"]),
        ("ok merge it", ["gh:merge_pull_request"]),
    ]),
    ([{"r": "octo/widgets", "n": 12}, {"r": "acme/api", "n": 305}, {"r": "me/site", "n": 7}], [
        ("What changed in pull request {n} of {r}?", ["gh:pull_request_read"]),
        ("Leave a review asking for tests, and request changes.", ["gh:pull_request_review_write"]),
        ("Also ask Copilot to review it.", ["gh:request_copilot_review"]),
    ]),
    ([{"r": "octo/widgets"}, {"r": "acme/api"}, {"r": "torvalds/linux"}], [
        ("Why is the CI failing on the main branch of {r}?", ["gh:actions_list", "gh:get_job_logs"]),
        ("Re-run the failed workflow.", ["gh:actions_run_trigger"]),
        ("Show me the last few commits too.", ["gh:list_commits"]),
    ]),
    ([{"q": "rust web framework"}, {"q": "python bm25 library"}, {"q": "terminal file manager"}], [
        ("Find me a popular {q} on GitHub.", ["gh:search_repositories"]),
        ("Star the top one.", ["gh:star_repository"]),
        ("And fork it to my account.", ["gh:fork_repository"]),
    ]),
    ([{"r": "octo/widgets"}, {"r": "acme/api"}, {"r": "me/site"}], [
        ("Are there any security alerts in {r}?", ["gh:list_dependabot_alerts", "gh:list_code_scanning_alerts",
                                                   "gh:list_secret_scanning_alerts"]),
        ("Tell me more about the first dependabot one.", ["gh:get_dependabot_alert"]),
        ("Open an issue so we track it.", ["gh:create_issue"]),
    ]),
    ([{"r": "octo/widgets", "n": 88}, {"r": "acme/api", "n": 14}, {"r": "me/site", "n": 3}], [
        ("Read issue {n} in {r}.", ["gh:issue_read"]),
        ("Is it a duplicate of something?", ["gh:find_duplicate"]),
        ("Yes: close it and say it's a duplicate.", ["gh:add_issue_comment", "gh:update_issue_state"]),
    ]),
    ([{"r": "octo/widgets"}, {"r": "acme/api"}, {"r": "me/site"}], [
        ("What's the latest release of {r}?", ["gh:get_latest_release"]),
        ("And which tags exist?", ["gh:list_tags"]),
        ("go on, who last touched the CHANGELOG?", ["gh:get_file_blame"]),
    ]),
    ([{"x": ""}, {"x": " please"}, {"x": " quickly"}], [
        ("Do I have unread notifications{x}?", ["gh:list_notifications"]),
        ("Mark them all as read.", ["gh:mark_all_notifications_read"]),
        ("Which teams am I on?", ["gh:get_teams"]),
    ]),
    # -- switching between families ---------------------------------------------
    ([{"f": "report.txt", "p": "Catherine"}, {"f": "notes.md", "p": "Raj"}, {"f": "plan.txt", "p": "Sofia"}], [
        ("Show me {f} in the documents folder.", ["cd", "cat"]),
        ("Send its first line to {p} in the chat.", ["chat:get_user_id", "chat:send_message"]),
        ("Then delete the file.", ["rm"]),
    ]),
    ([{"co": "Apple", "c": "Boston"}, {"co": "Tesla", "c": "Denver"}, {"co": "Nvidia", "c": "Austin"}], [
        ("What's {co} trading at?", ["get_symbol_by_name", "get_stock_info"]),
        ("Nice. Now start the car, I'm driving to {c}.", ["lockDoors", "pressBrakePedal", "startEngine",
                                                           "setNavigation"]),
        ("How far is it?", ["getZipCodeBasedOnCityName", "estimateDistance"]),
    ]),
    ([{"a": "JFK", "b": "LHR"}, {"a": "SFO", "b": "NRT"}, {"a": "ORD", "b": "CDG"}], [
        ("Put a flight from {a} to {b} on my calendar for March 3rd at 9am.", ["create_event"]),
        ("What does that flight cost in business class?", ["travel_get_flight_cost"]),
        ("Convert that to euros.", ["travel_convert_currency"]),
    ]),
    ([{"r": "acme/api", "i": 42}, {"r": "octo/widgets", "i": 77}, {"r": "me/site", "i": 9}], [
        ("Get support ticket {i}.", ["get_ticket"]),
        ("Open a GitHub issue in {r} with its description.", ["gh:create_issue"]),
        ("Note the issue link on the ticket.", ["add_ticket_note"]),
    ]),
]


def conversations():
    """Every conversation: a list of (user text, [tool names]) turns."""
    prefixes = {"gh": "mcp__github__", "chat": "mcp__chat__"}

    def full(name):
        kind, sep, rest = name.partition(":")
        return prefixes[kind] + rest if sep else name

    out = []
    for fills, turns in SCENARIOS:
        for fill in fills:
            out.append([(text.format(**fill), [full(n) for n in tools]) for text, tools in turns])
    return out
