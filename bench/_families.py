"""Tool families written for the conversation benchmark (bench/requests.py),
beside the GitHub tools of the shared corpus.

They are written the ways real tool sets are: some open every description
with the same sentence, some share a name prefix, one is served by an MCP
server, and some carry no sign of belonging together at all. Each tool is
(name, description, {parameter: (type, description, required)}).
"""

S, I, N, B, A = "string", "integer", "number", "boolean", "array"

FILES_PRE = ("This tool belongs to the workstation file system, a shell-like file system for navigating folders "
             "and reading and writing files. Tool description: ")
FILES = [
    ("pwd", FILES_PRE + "Return the path of the current working directory.", {}),
    ("ls", FILES_PRE + "List the contents of the current directory.",
     {"a": (B, "Show hidden files and directories too.", False)}),
    ("cd", FILES_PRE + "Change the current working directory to the specified folder.",
     {"folder": (S, "The folder to change to; '..' goes up one level.", True)}),
    ("mkdir", FILES_PRE + "Create a new directory in the current directory.",
     {"dir_name": (S, "The name of the new directory.", True)}),
    ("touch", FILES_PRE + "Create a new empty file in the current directory.",
     {"file_name": (S, "The name of the new file.", True)}),
    ("cat", FILES_PRE + "Display the contents of a file in the current directory.",
     {"file_name": (S, "The file to display.", True)}),
    ("echo", FILES_PRE + "Write content to a file in the current directory, or print it to the terminal.",
     {"content": (S, "The text to write.", True), "file_name": (S, "The file to write to; none prints it.", False)}),
    ("mv", FILES_PRE + "Move a file or directory from its source to a destination, or rename it.",
     {"source": (S, "The file or directory to move.", True),
      "destination": (S, "The target directory or new name.", True)}),
    ("cp", FILES_PRE + "Copy a file or directory to a destination.",
     {"source": (S, "The file or directory to copy.", True), "destination": (S, "The copy's path.", True)}),
    ("rm", FILES_PRE + "Remove a file or directory.", {"file_name": (S, "The file or directory to remove.", True)}),
    ("rmdir", FILES_PRE + "Remove an empty directory.", {"dir_name": (S, "The directory to remove.", True)}),
    ("find", FILES_PRE + "Find files or directories under a path whose names contain a text.",
     {"path": (S, "Where to start looking.", False), "name": (S, "The text the names contain.", False)}),
    ("grep", FILES_PRE + "Search a file for lines that contain a pattern.",
     {"file_name": (S, "The file to search.", True), "pattern": (S, "The pattern to look for.", True)}),
    ("wc", FILES_PRE + "Count the number of lines, words or characters in a file.",
     {"file_name": (S, "The file to count.", True), "mode": (S, "'l' lines, 'w' words, 'c' characters.", False)}),
    ("sort", FILES_PRE + "Sort the lines of a file.", {"file_name": (S, "The file to sort.", True)}),
    ("diff", FILES_PRE + "Compare two files line by line and show the differences.",
     {"file_name1": (S, "The first file.", True), "file_name2": (S, "The second file.", True)}),
    ("du", FILES_PRE + "Estimate the disk usage of the current directory and its contents.",
     {"human_readable": (B, "Sizes in K, M, G.", False)}),
    ("tail", FILES_PRE + "Display the last lines of a file.",
     {"file_name": (S, "The file.", True), "lines": (I, "How many lines.", False)}),
]

CAR_PRE = ("This tool belongs to the vehicle control system, which lets the driver operate, inspect and navigate "
           "the car. Tool description: ")
VEHICLE = [
    ("startEngine", CAR_PRE + "Start the engine of the vehicle. The doors must be locked and the brake pedal "
                              "pressed first.", {"ignitionMode": (S, "START or STOP.", True)}),
    ("lockDoors", CAR_PRE + "Lock or unlock the doors of the vehicle.",
     {"unlock": (B, "True to unlock, false to lock.", True),
      "door": (A, "The doors: driver, passenger, rear_left, rear_right.", True)}),
    ("pressBrakePedal", CAR_PRE + "Press the brake pedal to a position.",
     {"pedalPosition": (N, "From 0 (released) to 1 (fully pressed).", True)}),
    ("releaseBrakePedal", CAR_PRE + "Release the brake pedal.", {}),
    ("setCruiseControl", CAR_PRE + "Set the cruise control speed and distance; the engine must be running.",
     {"speed": (N, "The speed in km/h, a multiple of 5.", True), "activate": (B, "Turn it on or off.", True),
      "distanceToNextVehicle": (N, "The distance to keep, in metres.", True)}),
    ("fillFuelTank", CAR_PRE + "Fill the fuel tank with an amount of fuel in gallons.",
     {"fuelAmount": (N, "Gallons to add.", True)}),
    ("checkTirePressure", CAR_PRE + "Check the pressure of every tire and whether a service is due.", {}),
    ("findNearestTireShop", CAR_PRE + "Find the nearest shop that services tires.", {}),
    ("setHeadlights", CAR_PRE + "Set the headlights mode.", {"mode": (S, "on, off or auto.", True)}),
    ("adjustClimateControl", CAR_PRE + "Adjust the cabin temperature and fan speed.",
     {"temperature": (N, "The temperature.", True), "unit": (S, "celsius or fahrenheit.", False),
      "fanSpeed": (I, "From 0 to 100.", False)}),
    ("displayCarStatus", CAR_PRE + "Display the status of a part of the car: fuel, battery, doors, climate, "
                                   "headlights, brake, engine.", {"option": (S, "The part to show.", True)}),
    ("activateParkingBrake", CAR_PRE + "Engage or release the parking brake.",
     {"mode": (S, "engage or release.", True)}),
    ("setNavigation", CAR_PRE + "Navigate to a destination address.",
     {"destination": (S, "Street, city, state.", True)}),
    ("estimateDriveFeasibilityByMileage", CAR_PRE + "Estimate whether the car can drive a distance on the fuel "
                                                    "it has.", {"distance": (N, "The distance in miles.", True)}),
    ("estimateDistance", CAR_PRE + "Estimate the distance between two cities.",
     {"cityA": (S, "The zip code of the first city.", True), "cityB": (S, "The zip code of the second.", True)}),
    ("getZipCodeBasedOnCityName", CAR_PRE + "Get the zip code of a city.", {"city": (S, "The city.", True)}),
    ("gallon_to_liter", CAR_PRE + "Convert gallons to liters.", {"gallon": (N, "Gallons.", True)}),
    ("liter_to_gallon", CAR_PRE + "Convert liters to gallons.", {"liter": (N, "Liters.", True)}),
]

TRADING = [
    ("get_stock_info", "Get the details of a stock: its price, percent change, volume and moving averages.",
     {"symbol": (S, "The stock's symbol.", True)}),
    ("get_symbol_by_name", "Get the stock symbol of a company from its name.",
     {"name": (S, "The company's name.", True)}),
    ("place_order", "Place an order to buy or sell a number of shares at a price.",
     {"order_type": (S, "Buy or Sell.", True), "symbol": (S, "The stock's symbol.", True),
      "price": (N, "The price per share.", True), "amount": (I, "The number of shares.", True)}),
    ("cancel_order", "Cancel an open order.", {"order_id": (I, "The order.", True)}),
    ("get_order_details", "Get the details of an order: its status, price and amount.",
     {"order_id": (I, "The order.", True)}),
    ("get_order_history", "List the ids of the orders placed so far.", {}),
    ("get_account_info", "Get the account's id, balance and linked card.", {}),
    ("fund_account", "Add money to the account from the linked card.", {"amount": (N, "The amount.", True)}),
    ("make_transaction", "Deposit or withdraw money.",
     {"account_id": (I, "The account.", True), "xact_type": (S, "deposit or withdrawal.", True),
      "amount": (N, "The amount.", True)}),
    ("add_to_watchlist", "Add a stock to the watchlist.", {"stock": (S, "The stock's symbol.", True)}),
    ("remove_stock_from_watchlist", "Remove a stock from the watchlist.",
     {"symbol": (S, "The stock's symbol.", True)}),
    ("get_watchlist", "Get the list of stocks on the watchlist.", {}),
    ("get_transaction_history", "Get the deposits and withdrawals between two dates.",
     {"start_date": (S, "YYYY-MM-DD.", False), "end_date": (S, "YYYY-MM-DD.", False)}),
    ("update_market_status", "Work out whether the market is open at a time of day.",
     {"current_time_str": (S, "HH:MM AM/PM.", True)}),
    ("get_available_stocks", "List the stock symbols of a sector.", {"sector": (S, "The sector.", True)}),
    ("filter_stocks_by_price", "Keep the stocks whose price lies in a range.",
     {"stocks": (A, "Symbols.", True), "min_price": (N, "Lowest.", True), "max_price": (N, "Highest.", True)}),
    ("trading_login", "Log in to the brokerage with a username and password.",
     {"username": (S, "The username.", True), "password": (S, "The password.", True)}),
    ("trading_logout", "Log out of the brokerage.", {}),
]

TRAVEL = [
    ("travel_login", "Authenticate with the travel agency and get an access token.",
     {"client_id": (S, "The client id.", True), "client_secret": (S, "The secret.", True)}),
    ("travel_list_airports", "List the airports the agency flies to.", {}),
    ("travel_nearest_airport", "Get the nearest airport to a city or location.",
     {"location": (S, "The city.", True)}),
    ("travel_get_flight_cost", "Get the cost of a flight between two airports on a date in a travel class.",
     {"travel_from": (S, "Airport code.", True), "travel_to": (S, "Airport code.", True),
      "travel_date": (S, "YYYY-MM-DD.", True), "travel_class": (S, "economy, business or first.", True)}),
    ("travel_book_flight", "Book a flight with a registered credit card.",
     {"access_token": (S, "From travel_login.", True), "card_id": (S, "A registered card.", True),
      "travel_date": (S, "YYYY-MM-DD.", True), "travel_from": (S, "Airport code.", True),
      "travel_to": (S, "Airport code.", True), "travel_class": (S, "The class.", True),
      "travel_cost": (N, "The cost.", True)}),
    ("travel_cancel_booking", "Cancel a booking.", {"access_token": (S, "Token.", True),
                                                    "booking_id": (S, "The booking.", True)}),
    ("travel_retrieve_invoice", "Get the invoice of a booking.", {"access_token": (S, "Token.", True),
                                                                  "booking_id": (S, "The booking.", True)}),
    ("travel_get_credit_cards", "List the credit cards registered with the agency.", {}),
    ("travel_register_card", "Register a credit card for payments.",
     {"card_number": (S, "The number.", True), "expiration_date": (S, "MM/YYYY.", True),
      "cardholder_name": (S, "The name.", True), "card_verification_number": (I, "CVV.", True)}),
    ("travel_get_budget_limit", "Get the travel budget limit.", {}),
    ("travel_set_budget_limit", "Set the travel budget limit.", {"budget_limit": (N, "In USD.", True)}),
    ("travel_purchase_insurance", "Buy travel insurance for a booking.",
     {"booking_id": (S, "The booking.", True), "insurance_type": (S, "comprehensive or basic.", True),
      "insurance_cost": (N, "The cost.", True)}),
    ("travel_convert_currency", "Convert an amount between two currencies.",
     {"amount": (N, "The amount.", True), "from_currency": (S, "Code.", True), "to_currency": (S, "Code.", True)}),
    ("travel_contact_support", "Send a message to customer support about a booking.",
     {"booking_id": (S, "The booking.", True), "message": (S, "The message.", True)}),
    ("travel_verify_traveler", "Verify a traveler's identity and passport.",
     {"first_name": (S, "First name.", True), "last_name": (S, "Last name.", True),
      "date_of_birth": (S, "YYYY-MM-DD.", True), "passport_number": (S, "The passport.", True)}),
]

CHAT = [
    ("mcp__chat__send_message", "Send a message to a user of the workspace chat.",
     {"receiver_id": (S, "The user id of the receiver.", True), "message": (S, "The text.", True)}),
    ("mcp__chat__list_users", "List the users of the workspace chat.", {}),
    ("mcp__chat__get_user_id", "Get the user id of a person from their name.", {"user": (S, "The name.", True)}),
    ("mcp__chat__view_messages_sent", "View the messages the current user has sent, by receiver.", {}),
    ("mcp__chat__delete_message", "Delete a sent message.", {"receiver_id": (S, "The receiver.", True),
                                                             "message_id": (I, "The message.", True)}),
    ("mcp__chat__search_messages", "Search the messages for a keyword.", {"keyword": (S, "The keyword.", True)}),
    ("mcp__chat__add_contact", "Add a person to the contacts.", {"user_name": (S, "The name.", True)}),
    ("mcp__chat__get_message_stats", "Get statistics of the messages sent and received.", {}),
    ("mcp__chat__login_device", "Log a device in to the chat as a user.", {"user_id": (S, "The user id.", True)}),
    ("mcp__chat__logout_device", "Log the device out of the chat.", {}),
]

SOCIAL = [
    ("socialPost", "Publish a post on the social network, with tags and mentions.",
     {"content": (S, "The text.", True), "tags": (A, "Hashtags.", False), "mentions": (A, "Users.", False)}),
    ("socialComment", "Comment on a post.", {"post_id": (I, "The post.", True), "comment": (S, "The text.", True)}),
    ("socialRepost", "Share another user's post again to your followers.", {"post_id": (I, "The post.", True)}),
    ("socialFollow", "Follow a user.", {"username": (S, "The user.", True)}),
    ("socialUnfollow", "Stop following a user.", {"username": (S, "The user.", True)}),
    ("socialListFollowing", "List the users you follow.", {}),
    ("socialUserStats", "Get the number of posts, followers and reposts of a user.",
     {"username": (S, "The user.", True)}),
    ("socialSearchPosts", "Search the posts for a keyword.", {"keyword": (S, "The keyword.", True)}),
    ("socialGetPost", "Get a post by its id.", {"post_id": (I, "The post.", True)}),
    ("socialLogin", "Log in to the social network.", {"username": (S, "User.", True), "password": (S, "Pw.", True)}),
]

DESK_PRE = "Part of the customer support desk: "
TICKETS = [
    ("create_ticket", DESK_PRE + "open a new support ticket with a title, a description and a priority.",
     {"title": (S, "The title.", True), "description": (S, "What happened.", False),
      "priority": (I, "1 (low) to 5 (urgent).", False)}),
    ("get_ticket", DESK_PRE + "get a ticket's details by its id.", {"ticket_id": (I, "The ticket.", True)}),
    ("close_ticket", DESK_PRE + "close a ticket.", {"ticket_id": (I, "The ticket.", True)}),
    ("resolve_ticket", DESK_PRE + "resolve a ticket with a resolution note.",
     {"ticket_id": (I, "The ticket.", True), "resolution": (S, "How it was solved.", True)}),
    ("edit_ticket", DESK_PRE + "change a ticket's title, description or priority.",
     {"ticket_id": (I, "The ticket.", True), "updates": ({"type": "object"}, "The fields to change.", True)}),
    ("list_tickets", DESK_PRE + "list the tickets, optionally only those in a status.",
     {"status": (S, "open, pending or closed.", False)}),
    ("assign_ticket", DESK_PRE + "assign a ticket to an agent.",
     {"ticket_id": (I, "The ticket.", True), "agent": (S, "The agent's name.", True)}),
    ("escalate_ticket", DESK_PRE + "escalate a ticket to the second line with a reason.",
     {"ticket_id": (I, "The ticket.", True), "reason": (S, "Why.", True)}),
    ("add_ticket_note", DESK_PRE + "add an internal note to a ticket.",
     {"ticket_id": (I, "The ticket.", True), "note": (S, "The note.", True)}),
    ("ticket_login", DESK_PRE + "log in to the support desk.",
     {"username": (S, "User.", True), "password": (S, "Password.", True)}),
    ("ticket_logout", DESK_PRE + "log out of the support desk.", {}),
]

MATH = [
    ("add", "Add two numbers.", {"a": (N, "First.", True), "b": (N, "Second.", True)}),
    ("subtract", "Subtract one number from another.", {"a": (N, "Minuend.", True), "b": (N, "Subtrahend.", True)}),
    ("multiply", "Multiply two numbers.", {"a": (N, "First.", True), "b": (N, "Second.", True)}),
    ("divide", "Divide one number by another.", {"a": (N, "Dividend.", True), "b": (N, "Divisor.", True)}),
    ("power", "Raise a number to a power.", {"base": (N, "Base.", True), "exponent": (N, "Exponent.", True)}),
    ("square_root", "The square root of a number, to a precision.",
     {"number": (N, "The number.", True), "precision": (I, "Decimals.", False)}),
    ("mean", "The mean of a list of numbers.", {"numbers": (A, "The numbers.", True)}),
    ("standard_deviation", "The standard deviation of a list of numbers.", {"numbers": (A, "The numbers.", True)}),
    ("percentage", "What percentage one number is of another.",
     {"part": (N, "The part.", True), "whole": (N, "The whole.", True)}),
    ("round_number", "Round a number to a number of decimal places.",
     {"number": (N, "The number.", True), "decimal_places": (I, "Places.", False)}),
    ("logarithm", "The logarithm of a number to a base.", {"value": (N, "Value.", True), "base": (N, "Base.", True)}),
    ("absolute_value", "The absolute value of a number.", {"number": (N, "The number.", True)}),
    ("max_value", "The largest of a list of numbers.", {"numbers": (A, "The numbers.", True)}),
    ("min_value", "The smallest of a list of numbers.", {"numbers": (A, "The numbers.", True)}),
    ("sum_values", "The sum of a list of numbers.", {"numbers": (A, "The numbers.", True)}),
]

CALENDAR = [
    ("create_event", "Put an event on the calendar at a date and time, with a title.",
     {"title": (S, "Title.", True), "start": (S, "ISO date and time.", True), "minutes": (I, "Length.", False)}),
    ("list_events", "List the calendar's events between two dates.",
     {"start": (S, "From.", True), "end": (S, "To.", True)}),
    ("get_event", "Get an event of the calendar by its id.", {"event_id": (S, "The event.", True)}),
    ("cancel_event", "Remove an event from the calendar and tell its attendees.",
     {"event_id": (S, "The event.", True)}),
    ("move_event", "Move an event to another time.", {"event_id": (S, "The event.", True),
                                                       "start": (S, "New start.", True)}),
    ("invite_to_event", "Invite people to an event.", {"event_id": (S, "The event.", True),
                                                        "emails": (A, "Their addresses.", True)}),
    ("find_free_slot", "Find the first free time slot of a length on a day.",
     {"day": (S, "YYYY-MM-DD.", True), "minutes": (I, "Length.", True)}),
    ("set_reminder", "Set a reminder before an event.", {"event_id": (S, "The event.", True),
                                                         "minutes_before": (I, "When.", True)}),
]

OWN_FAMILIES = {"files": FILES, "vehicle": VEHICLE, "trading": TRADING, "travel": TRAVEL, "chat": CHAT,
                "social": SOCIAL, "tickets": TICKETS, "math": MATH, "calendar": CALENDAR}


def _schema(params):
    properties, required = {}, []
    for name, (kind, description, needed) in params.items():
        properties[name] = {**kind, "description": description} if isinstance(kind, dict) else \
            {"type": kind, "description": description}
        if needed:
            required.append(name)
    return {"type": "object", "properties": properties, "required": required}


def own_tools():
    """The tools of every family, in the Anthropic form."""
    return [{"name": name, "description": description, "input_schema": _schema(params)}
            for tools in OWN_FAMILIES.values() for name, description, params in tools]
