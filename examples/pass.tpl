Hello &from.,

This is an automatic note from the echomail checker of this system.
Your message in the echo &area. did not meet the rules of this
network, but it has been passed on:

     From: &from.
       To: &to.
  Subject: &subject.
     Date: &date.
    Flags: &flags.

It was found to have these problems:

&why.
Please check the setup of your mail software; most of these problems
come from a tosser, an editor or a gateway that is set up wrongly.
The control lines of your message read:

&routing.
Thanks for your help in keeping the echoes clean && readable.

&SysOp.
